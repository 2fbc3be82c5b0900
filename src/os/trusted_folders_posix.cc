// What the administrator copy trusts, on POSIX systems: the simulated
// machine's variables stand in for what Windows reports, and only its
// elevated copy runs elevated.
#include <errno.h>
#include <unistd.h>

#include "os/files.h"
#include "os/posix.h"
#include "os/process.h"
#include "os/trusted_folders.h"

namespace os {
namespace {

using posix::errnoText;

}  // namespace

// A root that does not begin with '/', such as the default C:\Windows, is put under the current
// directory, so the path names a place on the host. Only that branch can fail, when getcwd does.
Result<std::string> systemFolder() {
  std::string root = getEnv("SystemRoot");
  if (root.empty()) root = "C:\\Windows";
  std::string folder = joinPath(root, "System32");
  if (folder.front() != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      return fail("aktueller Ordner nicht lesbar: " + errnoText(errno));
    }
    folder = joinPath(cwd, folder);
  }
  return folder;
}

std::vector<std::string> systemProgramFolders() {
  std::string root = getEnv("SystemRoot");
  if (root.empty()) root = "C:\\Windows";
  while (root.size() > 1 && (root.back() == '\\' || root.back() == '/')) root.pop_back();
  return {root + "\\System32", root + "\\SysWOW64"};
}

std::vector<std::string> programFilesFolders() {
  std::vector<std::string> out;
  // The order counts for callers that take the last entry: when both are set, that is
  // ProgramFiles. An unset variable adds nothing.
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles"}) {
    const std::string folder = getEnv(var);
    if (!folder.empty()) out.push_back(folder);
  }
  return out;
}

std::string localAppDataFolder() { return getEnv("LocalAppData"); }

Result<std::string> programDataFolder() {
  std::string folder = getEnv("ProgramData");
  if (folder.empty()) return fail("ProgramData ist nicht gesetzt");
  return folder;
}

// Exactly "1" counts; unset or any other text means not elevated.
bool runsElevated() { return getEnv("BMP_SIM_ELEVATED") == "1"; }

}  // namespace os
