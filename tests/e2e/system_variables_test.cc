// The administrator copy takes SystemRoot and windir from the system: started
// with both pointing at a folder the user filled, it still serves, hands the
// system's values to every child, and loads and runs nothing from there.
#include "base/ascii.h"
#include "os/process.h"
#include "os/trusted_folders.h"
#include "tests/e2e/program.h"
#include "text/unicode.h"

namespace e2e {
namespace {

std::string variable(const sim::Launch& launch, const std::string& name) {
  for (const auto& [n, value] : launch.environment) {
    if (equalAsciiFold(n, name)) return value;
  }
  return "";
}

bool under(const std::string& path, const fs::path& folder) {
  return text::equalFold(path.substr(0, str(folder).size()), str(folder));
}

TEST(SystemVariablesTest, APlantedWindowsFolderReachesNoChildAndNothingLoadsFromIt) {
  if (!os::runsElevated()) {
    GTEST_SKIP() << "the Linux build takes the simulated machine's SystemRoot as it is";
  }
  Machine m;
  m.state().setAdmin(true);
  auto self = os::executablePath();
  ASSERT_TRUE(self.ok());
  const fs::path dll = u8(self.value()).parent_path() / "planted.dll";
  ASSERT_TRUE(fs::exists(dll)) << str(dll);

  // DLLs that mark their loading under the names of the socket provider
  // and its neighbours, and stand-ins where the planted folder would have
  // the system programs; a start of one records its own path.
  const fs::path planted = m.home() / "Windows des Benutzers";
  const fs::path system32 = planted / "System32";
  const fs::path psFolder = system32 / "WindowsPowerShell" / "v1.0";
  std::vector<fs::path> marks;
  for (const fs::path& dir : {planted, system32, psFolder}) {
    fs::create_directories(dir);
    for (const char* name : {"mswsock.dll", "ws2_32.dll", "bcrypt.dll", "wshtcpip.dll"}) {
      fs::copy_file(dll, dir / name);
      marks.push_back(dir / (std::string(name) + ".loaded"));
    }
  }
  fs::copy_file(u8(m.bed().standIn("powershell.exe")), psFolder / "powershell.exe");
  for (const char* name : {"netsh.exe", "rundll32.exe"}) {
    fs::copy_file(u8(m.bed().standIn(name)), system32 / name);
  }

  const std::string windows = str(u8(os::systemFolder().value()).parent_path());
  m.bed().setEnv("SystemRoot", str(planted));
  m.bed().setEnv("windir", str(planted));
  Instance run(m, {"-nobrowser"});
  Url url = openPage(run.urlLine());
  ASSERT_FALSE(url.token.empty()) << "the listener did not serve";
  EXPECT_EQ(http(url.host, "GET", "/api/scan", url.token).status, 200);
  EXPECT_EQ(http(url.host, "POST", "/api/quit", url.token).status, 200);
  ASSERT_TRUE(run.exit(10s).has_value());

  // The administrator test, the scan and the rule listing ran PowerShell.
  const auto launches = m.state().launches("powershell.exe");
  ASSERT_GE(launches.size(), 3u);
  for (const sim::Launch& launch : launches) {
    EXPECT_FALSE(under(launch.program, planted)) << launch.program;
    EXPECT_EQ(variable(launch, "SystemRoot"), windows);
    EXPECT_EQ(variable(launch, "windir"), windows);
    EXPECT_FALSE(launch.modules.empty()) << "the system shows no modules";
    for (const std::string& module : launch.modules) {
      EXPECT_FALSE(under(module, planted)) << module;
    }
  }
  for (const fs::path& mark : marks) EXPECT_FALSE(fs::exists(mark)) << str(mark);
}

}  // namespace
}  // namespace e2e
