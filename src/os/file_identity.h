// Whether two paths name one and the same file. A program started through a
// junction, a symbolic link or a subst drive names itself by that path,
// while the system names the file the path led to; both are true names of
// one file. file_identity_win32.cc and file_identity_posix.cc.
#pragma once

#include <string>

namespace os {

// True when `a` and `b`, each opened by its own name (links followed), lead
// to the same file: Windows compares the volume serial number and the file
// ID of GetFileInformationByHandleEx (FileIdInfo), elsewhere st_dev and
// st_ino. False when either cannot be opened or is no plain file, and for a
// path on a network volume (a share, a mapped drive), which is not opened at
// all: opening it would authenticate this process to that server and could
// hold the caller as long as the network does.
bool sameFile(const std::string& a, const std::string& b);

}  // namespace os
