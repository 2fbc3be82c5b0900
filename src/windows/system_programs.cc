/*
 * Builds full paths by appending fixed names to the folder that os::systemFolder reports, which is
 * asked on each call.
 */
#include "windows/system_programs.h"

#include "os/files.h"
#include "os/trusted_folders.h"

namespace windows {

Result<std::string> inSystemFolder(const std::vector<std::string>& parts) {
  Result<std::string> path = os::systemFolder();
  // Without the folder the error is passed on, so a caller never gets a bare relative name.
  if (!path.ok()) return path.error();
  std::string joined = path.value();
  for (const std::string& part : parts) joined = os::joinPath(joined, part);
  return joined;
}

Result<std::string> powershellPath() {
  return inSystemFolder({"WindowsPowerShell", "v1.0", "powershell.exe"});
}

Result<std::string> psModulePath() {
  return inSystemFolder({"WindowsPowerShell", "v1.0", "Modules"});
}

Result<std::string> rundll32Path() { return inSystemFolder({"rundll32.exe"}); }

}  // namespace windows
