// Whether standard users can write to a folder: put a file or folder into
// it, delete what it holds, rename it, or change who may. One file per
// system implements it (folder_rights_win32.cc, folder_rights_posix.cc),
// chosen by the build.
#pragma once

#include <string>

namespace os {

// True when standard users may write to `folder` (the folder alone, not the
// folders above it), and also when that cannot be told: no such folder, a
// reparse point, no access, a descriptor that cannot be read. Windows judges
// the folder's owner and DACL (win32::usersMayWriteFolder); elsewhere the
// simulated machine lists such folders (writable-folders.json, sim/README.md).
bool usersMayWrite(const std::string& folder);

}  // namespace os
