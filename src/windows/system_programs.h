// The Windows programs the adapter starts, each by its full path in the
// system folder that the OS layer reports. Never through PATH or SystemRoot:
// in the elevated copy both come from the user's own environment, and a
// system PATH often holds folders that users can write.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace windows {

// The system folder joined with `parts`, one folder or file name each.
Result<std::string> inSystemFolder(const std::vector<std::string>& parts);

// <system>\WindowsPowerShell\v1.0\powershell.exe
Result<std::string> powershellPath();

// <system>\WindowsPowerShell\v1.0\Modules: the one module folder that
// PowerShell children are given (PSModulePath).
Result<std::string> psModulePath();

// <system>\rundll32.exe
Result<std::string> rundll32Path();

}  // namespace windows
