// The desktop user's token on Windows, shared by the start of a program with
// that user's rights (child_win32.cc) and the user's known folders
// (desktop_user_win32.cc). Included only by the Windows files of the OS
// layer.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include "base/result.h"

namespace os::win32 {

// A primary token of the desktop shell's process (the window GetShellWindow
// names: Explorer), duplicated with the rights to start a process with it
// and to ask for that user's known folders. The caller closes it. An error
// where no desktop shell runs or its token cannot be opened.
Result<HANDLE> desktopUserToken();

}  // namespace os::win32
