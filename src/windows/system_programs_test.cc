// The programs the adapter starts come from the system folder alone, run in
// it, and get no variable that would load code into them.
#include "windows/system_programs.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "os/files.h"
#include "tests/support/sim_fixture.h"
#include "windows/netsh.h"
#include "windows/powershell.h"
#include "windows/scripts.h"

namespace windows {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

bool isWindows() { return os::pathSeparator() == '\\'; }

bool samePath(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(fsPath(a), fsPath(b), ec);
}

class SystemProgramsTest : public SimTest {
 protected:
  // Copies of the stand-ins wherever a search through PATH, SystemRoot or
  // the working folder would look: the folder itself and its System32.
  std::string plantDecoys() {
    const std::string decoys = state().file("decoys");
    for (const auto& parts : sim::kSystemPrograms) {
      std::string nested = os::joinPath(decoys, "System32");
      for (const std::string& part : parts) nested = os::joinPath(nested, part);
      fs::create_directories(fsPath(nested).parent_path());
      fs::copy_file(fsPath(bed().standIn(parts.back())), fsPath(nested));
      fs::copy_file(fsPath(bed().standIn(parts.back())),
                    fsPath(os::joinPath(decoys, parts.back())));
    }
    return decoys;
  }

  // Runs the administrator test and one netsh command from inside `folder`.
  void runBothFrom(const std::string& folder) {
    const fs::path cwd = fs::current_path();
    fs::current_path(fsPath(folder));
    auto admin = psRun(kAdminScript, 20s);
    const NetshRun show = runNetsh(showRuleArgs("x"));
    fs::current_path(cwd);
    EXPECT_TRUE(admin.ok()) << admin.message();
    EXPECT_EQ(show.code, 1) << show.output;  // no such rule: netsh ran
  }
};

TEST_F(SystemProgramsTest, EachProgramHasItsPlaceInTheSystemFolder) {
  const std::string system = bed().systemFolder();
  const std::string ps = os::joinPath(os::joinPath(system, "WindowsPowerShell"), "v1.0");
  EXPECT_EQ(powershellPath().value(), os::joinPath(ps, "powershell.exe"));
  EXPECT_EQ(psModulePath().value(), os::joinPath(ps, "Modules"));
  EXPECT_EQ(netshPath(), os::joinPath(system, "netsh.exe"));
  EXPECT_EQ(rundll32Path().value(), os::joinPath(system, "rundll32.exe"));
}

TEST_F(SystemProgramsTest, NeitherPathNorSystemRootNorTheWorkingFolderPicksAProgram) {
  const std::string decoys = plantDecoys();
  bed().setEnv("PATH", decoys);
  // On Linux SystemRoot is how the simulated machine names its system
  // folder; on Windows the system reports it.
  if (isWindows()) bed().setEnv("SystemRoot", decoys);
  runBothFrom(decoys);
  for (const char* name : {"powershell.exe", "netsh.exe"}) {
    const auto launches = state().launches(name);
    ASSERT_EQ(launches.size(), 1u) << name;
    EXPECT_TRUE(samePath(launches[0].program, bed().standIn(name))) << launches[0].program;
    // Not the folder it was started from.
    EXPECT_TRUE(samePath(launches[0].folder, bed().systemFolder())) << launches[0].folder;
  }
}

TEST_F(SystemProgramsTest, ChildrenGetNoVariableThatLoadsCode) {
  const std::vector<std::string> loaders = {"COR_ENABLE_PROFILING",   "COR_PROFILER",
                                            "COR_PROFILER_PATH_64",   "APPDOMAIN_MANAGER_ASM",
                                            "APPDOMAIN_MANAGER_TYPE", "COMPlus_EnableDiagnostics",
                                            "DOTNET_STARTUP_HOOKS",   "CORECLR_PROFILER_PATH",
                                            "complus_lower",          "Dotnet_Mixed"};
  for (const std::string& name : loaders) bed().setEnv(name, "C:\\Users\\x\\fremd.dll");
  bed().setEnv("BMP_KEPT", "ja");
  bed().setEnv("PSModulePath", "C:\\Users\\x\\Documents\\WindowsPowerShell\\Modules");
  runBothFrom(bed().systemFolder());

  for (const char* tool : {"powershell.exe", "netsh.exe"}) {
    const auto launches = state().launches(tool);
    ASSERT_EQ(launches.size(), 1u) << tool;
    std::multimap<std::string, std::string> env;
    for (const auto& [name, value] : launches[0].environment) {
      std::string upper = name;
      for (char& c : upper) c = c >= 'a' && c <= 'z' ? char(c - 32) : c;
      env.emplace(upper, value);
    }
    for (std::string name : loaders) {
      for (char& c : name) c = c >= 'a' && c <= 'z' ? char(c - 32) : c;
      EXPECT_EQ(env.count(name), 0u) << tool << " got " << name;
    }
    EXPECT_EQ(env.find("BMP_KEPT")->second, "ja") << tool;
    if (std::string(tool) == "powershell.exe") {
      ASSERT_EQ(env.count("PSMODULEPATH"), 1u);
      EXPECT_EQ(env.find("PSMODULEPATH")->second, psModulePath().value());
    }
  }
}

}  // namespace
}  // namespace windows
