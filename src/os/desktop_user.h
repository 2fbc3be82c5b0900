// The user signed in at the desktop, whose rights the administrator copy
// hands its window to. desktop_user_win32.cc and desktop_user_posix.cc; the
// start of a program with those rights is os::startAsDesktopUser (child.h).
#pragma once

#include <string>

#include "base/result.h"

namespace os {

// The desktop user's local application data folder. That user may be another
// account than this process's: a standard user who elevates with an
// administrator's password, or Windows' administrator protection, runs the
// administrator copy as a different account, whose own folder the desktop
// user can neither read nor write.
//
// Windows: the known folder LocalAppData asked for with the token of the
// desktop shell's process, at its default place under that user's profile
// (KF_FLAG_DEFAULT_PATH). Elsewhere the simulated machine's desktop user
// (desktop-user.json in $BMP_SIM_STATE: "profile" joined with AppData and
// Local), or this process's os::localAppDataFolder() when the machine names
// no other user. An error where there is no desktop shell or its token
// cannot be read.
Result<std::string> desktopUserLocalAppData();

}  // namespace os
