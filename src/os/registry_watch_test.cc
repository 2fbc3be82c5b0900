// The registry watch and a key's last write time: under Wine, against Wine's
// registry, changed by another process (reg.exe) as the Windows Firewall
// console would change the rule store. Elsewhere there is no registry; the
// rule store's time is that of the simulated machine's rules.
#include "os/registry_watch.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "os/child.h"
#include "os/crypto.h"
#include "os/files.h"
#include "os/process.h"
#include "os/trusted_folders.h"
#include "tests/support/temp_folder.h"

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

TEST(RegistryKeyWrittenTest, TheRuleStoresTimeMovesWithAChangeByAnotherProcessAndOnlyThen) {
  if (os::pathSeparator() != '\\') GTEST_SKIP() << "no registry on this system";
  const std::string full = std::string("HKLM\\") + os::kFirewallRulesKey;
  ASSERT_TRUE(reg({"add", full, "/f"}));  // a fresh prefix may lack the firewall's key
  EXPECT_FALSE(os::registryKeyWritten(std::string(os::kFirewallRulesKey) + "\\absent").ok());
  uint8_t id[4];
  ASSERT_TRUE(os::randomBytes(id, sizeof id).ok());
  const std::string value =
      "Brandmauer-Posten-Test-" + std::to_string(id[0] | id[1] << 8 | id[2] << 16);
  const auto written = [] {
    auto t = os::registryKeyWritten(os::kFirewallRulesKey);
    EXPECT_TRUE(t.ok()) << t.message();
    return t.ok() ? t.value() : std::chrono::system_clock::time_point{};
  };

  struct Step {
    std::string what;
    std::vector<std::string> change;  // none: only read
    bool moves;
  } steps[] = {
      {"a rule added", {"add", full, "/v", value, "/d", "v2.30|Action=Block|Dir=Out|", "/f"}, true},
      {"the key read", {"query", full, "/v", value}, false},
      {"nothing done", {}, false},
      {"the rule changed",
       {"add", full, "/v", value, "/d", "v2.30|Action=Allow|Dir=Out|", "/f"},
       true},
      {"the rule removed", {"delete", full, "/v", value, "/f"}, true},
  };
  auto before = written();
  for (const Step& step : steps) {
    // Past the clock's step, so that a write would show.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!step.change.empty()) {
      ASSERT_TRUE(reg(step.change)) << step.what;
    }
    const auto after = written();
    if (step.moves) {
      EXPECT_GT(after, before) << step.what;
      // The system's clock of the same moment: the time is a wall time.
      EXPECT_LT(std::chrono::abs(std::chrono::system_clock::now() - after), std::chrono::minutes(1))
          << step.what;
    } else {
      EXPECT_EQ(after, before) << step.what;
    }
    before = after;
  }
}

class SimulatedRuleStoreTest : public TempFolderTest {};

TEST_F(SimulatedRuleStoreTest, TheRuleStoresTimeIsThatOfTheMachinesRules) {
  if (os::pathSeparator() == '\\') GTEST_SKIP() << "a real registry";
  const std::string saved = os::getEnv("BMP_SIM_STATE");
  os::setEnv("BMP_SIM_STATE", root.string());
  const auto rules = root / "rules.json";
  EXPECT_FALSE(os::registryKeyWritten(os::kFirewallRulesKey).ok()) << "no rules.json";
  { std::ofstream(rules) << "[]"; }
  // The file's clock and the system's are the same wall time here.
  std::filesystem::last_write_time(rules, std::filesystem::file_time_type::clock::now() - 1h);
  const auto near = [](std::chrono::system_clock::time_point a,
                       std::chrono::system_clock::time_point b) {
    return std::chrono::abs(a - b) < 5s;
  };
  auto t = os::registryKeyWritten(os::kFirewallRulesKey);
  ASSERT_TRUE(t.ok()) << t.message();
  EXPECT_TRUE(near(t.value(), std::chrono::system_clock::now() - 1h));
  EXPECT_EQ(os::registryKeyWritten(os::kFirewallRulesKey).value(), t.value()) << "unchanged";
  { std::ofstream(rules) << "[{}]"; }  // the simulator changes a rule
  auto changed = os::registryKeyWritten(os::kFirewallRulesKey);
  ASSERT_TRUE(changed.ok()) << changed.message();
  EXPECT_TRUE(near(changed.value(), std::chrono::system_clock::now()));
  EXPECT_FALSE(os::registryKeyWritten("SOFTWARE").ok()) << "no other key";
  os::setEnv("BMP_SIM_STATE", "");
  EXPECT_FALSE(os::registryKeyWritten(os::kFirewallRulesKey).ok()) << "no machine";
  os::setEnv("BMP_SIM_STATE", saved);
}

}  // namespace
