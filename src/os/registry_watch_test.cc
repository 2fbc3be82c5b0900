// The registry watch: under Wine, against Wine's registry, changed by another
// process (reg.exe) as the Windows Firewall console would change the rule
// store. Elsewhere there is no registry to watch.
#include <gtest/gtest.h>

#include <chrono>

#include "os/os.h"

namespace {

using namespace std::chrono_literals;

// Runs the system's reg.exe with `args`; true when it exits with 0.
bool reg(const std::vector<std::string>& args) {
  auto system = os::systemFolder();
  if (!system.ok()) return false;
  os::SpawnOptions options;
  options.hidden = true;
  auto p = os::Process::start(os::joinPath(system.value(), "reg.exe"), args, options);
  if (!p.ok()) return false;
  const os::ExitState end = p.value()->wait();
  return end.exited && end.code == 0;
}

TEST(RegistryWatchTest, SeesEveryChangeThatAnotherProcessMakesBelowTheKey) {
  const bool windows = os::pathSeparator() == '\\';
  if (!windows) {
    EXPECT_FALSE(os::RegistryWatch::open("SOFTWARE").ok());
    GTEST_SKIP() << "no registry on this system";
  }
  uint8_t id[4];
  ASSERT_TRUE(os::randomBytes(id, sizeof id).ok());
  const std::string key = "SOFTWARE\\Brandmauer-Posten-Test\\watch-" +
                          std::to_string(id[0] | id[1] << 8 | id[2] << 16 | id[3] << 24);
  const std::string full = "HKLM\\" + key;
  ASSERT_TRUE(reg({"add", full, "/f"}));
  EXPECT_FALSE(os::RegistryWatch::open(key + "\\absent").ok());
  auto opened = os::RegistryWatch::open(key);
  ASSERT_TRUE(opened.ok()) << opened.message();
  os::RegistryWatch& watch = *opened.value();

  EXPECT_EQ(watch.wait(100ms).value(), false);
  struct Case {
    std::string what;
    std::vector<std::string> change;
  } cases[] = {
      {"a value added", {"add", full, "/v", "Regel", "/d", "v2.30|Action=Block|", "/f"}},
      {"a value changed", {"add", full, "/v", "Regel", "/d", "v2.30|Action=Allow|", "/f"}},
      {"a value removed", {"delete", full, "/v", "Regel", "/f"}},
      {"a key added beneath", {"add", full + "\\Unter", "/f"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(reg(c.change)) << c.what;
    auto seen = watch.wait(10s);
    ASSERT_TRUE(seen.ok()) << c.what << ": " << seen.message();
    EXPECT_TRUE(seen.value()) << c.what;
    // One change is told once.
    EXPECT_EQ(watch.wait(100ms).value(), false) << c.what;
  }
  EXPECT_TRUE(reg({"delete", "HKLM\\SOFTWARE\\Brandmauer-Posten-Test", "/f"}));
}

}  // namespace
