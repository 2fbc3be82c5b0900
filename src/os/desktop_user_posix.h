// The desktop user of the simulated machine, read from desktop-user.json in
// the state folder ($BMP_SIM_STATE). Included only by the *_posix.cc files.
//
//   {"name": "Kind", "profile": "/.../Kind"}  another account is signed in
//   {"shell": false}                          no desktop shell runs
//
// Without the file (or without a state folder) the process's own user sits
// at the desktop.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"

namespace os::posix {

struct DesktopUser {
  std::string name;
  std::string profile;  // the user's profile folder
};

// The other account at the desktop; std::nullopt when it is this process's
// own user. An error when no desktop shell runs or the file is unreadable.
Result<std::optional<DesktopUser>> simulatedDesktopUser();

// LocalAppData under a profile folder, at its default place.
std::string localAppDataUnder(const std::string& profile);

}  // namespace os::posix
