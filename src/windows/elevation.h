// Administrator rights: asking for them and gaining them through the
// elevation prompt.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"

namespace windows {

inline constexpr std::chrono::milliseconds kAdminLimit{20'000};
inline constexpr std::chrono::milliseconds kRelaunchLimit{120'000};

// Reads the administrator test's output: true exactly when, after one
// leading byte-order mark and white space at both ends are dropped, it reads
// "true" in any letter case.
bool adminAnswer(std::string_view output);

// Whether the process runs with administrator rights; false when the test
// fails or outlives `limit`.
bool isAdmin(std::chrono::milliseconds limit = kAdminLimit);

// Starts an elevated copy of the running executable with the single argument
// -elevated. Success means the copy was started; an error means the user
// declined, the start failed, the limit passed or the executable's path is
// not known.
Status relaunchElevated(std::chrono::milliseconds limit = kRelaunchLimit);

// The same for the program at `exePath`.
Status relaunchProgram(const std::string& exePath, std::chrono::milliseconds limit);

}  // namespace windows
