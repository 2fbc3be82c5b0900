/*
 * Runs WindowsPlatform against simulated programs and checks what it makes of their output. Where
 * a test needs connections, rules or a fault, it puts them into state() before calling the
 * platform, since the scan and the rule list are read during that call. Failures are checked by
 * their message as well as by ok().
 */
#include "windows/windows_platform.h"

#include <gtest/gtest.h>

#include "tests/support/sim_fixture.h"

namespace {

using namespace std::chrono_literals;

class WindowsPlatformTest : public SimTest {
 protected:
  // The callback may be empty because only openUI passes it on, and no test here opens a window.
  WindowsPlatform platform_{[](int, const std::string&) {}};
};

TEST_F(WindowsPlatformTest, RawScanDecodesTheRowsPowerShellPrints) {
  // What the scan script prints for a process whose path cannot be read, and
  // for a connection whose process has already ended.
  state().setConnections(
      R"([{"procid":612,"name":"svchost","path":null,"company":null,"desc":null,)"
      R"("window":false,"remote":"20.42.65.92","port":443},)"
      R"({"procid":4711,"name":"","path":null,"company":null,"desc":null,"window":false,)"
      R"("remote":"::ffff:93.184.216.34","port":80}])");
  sim::Fault bom;
  bom.bom = true;
  state().setFault("scan", bom);
  auto rows = platform_.rawScan();
  ASSERT_TRUE(rows.ok()) << rows.message();
  ASSERT_EQ(rows.value().size(), 2u);
  EXPECT_EQ(rows.value()[0].Name, "svchost");
  // A JSON null arrives as an empty string, so callers see no difference between the two.
  EXPECT_EQ(rows.value()[0].Path, "");
  EXPECT_EQ(rows.value()[1].PID, 4711);
  EXPECT_EQ(rows.value()[1].Remote, "::ffff:93.184.216.34");
  // rawScan also passes the rows through confirmImages; the single recorded call shows that this
  // starts no second PowerShell.
  EXPECT_EQ(state().calls("powershell"), (std::vector<std::vector<std::string>>{{"scan"}}));
}

TEST_F(WindowsPlatformTest, RawScanOfAQuietMachineIsEmpty) {
  auto rows = platform_.rawScan();
  ASSERT_TRUE(rows.ok()) << rows.message();
  EXPECT_TRUE(rows.value().empty());
}

TEST_F(WindowsPlatformTest, RawScanPassesFailuresOn) {
  sim::Fault denied;
  denied.exitCode = 1;
  // Only the first of these two lines may reach the message.
  denied.clixml = {"Get-NetTCPConnection : Zugriff verweigert", "+ CategoryInfo : x"};
  state().setFault("scan", denied);
  auto rows = platform_.rawScan();
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.message(), "Get-NetTCPConnection : Zugriff verweigert");

  sim::Fault garbled;
  // The array breaks off after its first element, so this error comes from parsing the output.
  garbled.stdoutText = "[{\"procid\":1},";
  state().setFault("scan", garbled);
  rows = platform_.rawScan();
  ASSERT_FALSE(rows.ok());
  EXPECT_TRUE(rows.message().starts_with("ungültiges JSON")) << rows.message();
}

TEST_F(WindowsPlatformTest, RawScanIsAbandonedAtItsLimit) {
  WindowsLimits limits;
  // The default of 40 s would outlast the 30 s delay below and let the scan finish.
  limits.scan = 300ms;
  WindowsPlatform quick([](int, const std::string&) {}, limits);
  sim::Fault slow;
  slow.delayMs = 30000;
  state().setFault("scan", slow);
  auto rows = quick.rawScan();
  ASSERT_FALSE(rows.ok());
  EXPECT_EQ(rows.message(), "Zeitüberschreitung bei PowerShell");
}

TEST_F(WindowsPlatformTest, ListRulesReturnsTheProgramsRules) {
  sim::FirewallRule own, lower, joined, foreign;
  own.name = "TQ-Brandmauerposten - a.exe (01234567)";
  own.program = "C:\\J\xC3\xBCrgen\\a.exe";
  lower.name = "tq-brandmauerposten - b.exe (89abcdef)";
  lower.enabled = false;
  // The prefix counts in either case and without a separator after it, so three of the four rules
  // come back, in the order set.
  joined.name = "TQ-Brandmauerpostenfremd";
  foreign.name = "Firefox";
  state().setRules({own, lower, joined, foreign});
  auto rules = platform_.listRules();
  ASSERT_TRUE(rules.ok()) << rules.message();
  ASSERT_EQ(rules.value().size(), 3u);
  EXPECT_EQ(rules.value()[0].Name, own.name);
  EXPECT_EQ(rules.value()[0].Path, own.program);
  EXPECT_TRUE(rules.value()[0].Enabled);
  EXPECT_FALSE(rules.value()[1].Enabled);
  EXPECT_EQ(rules.value()[2].Name, joined.name);
}

TEST_F(WindowsPlatformTest, BlockAndUnblockGoThroughNetsh) {
  const std::string name = "TQ-Brandmauerposten - a.exe (01234567)";
  auto added = platform_.addBlock("C:\\a.exe", name);
  ASSERT_TRUE(added.ok()) << added.message();
  // The rule is added through netsh but listed through PowerShell, so both must work on the same
  // set of rules.
  ASSERT_EQ(platform_.listRules().value().size(), 1u);
  auto removed = platform_.removeRule(name);
  ASSERT_TRUE(removed.ok()) << removed.message();
  EXPECT_TRUE(platform_.listRules().value().empty());
}

}  // namespace
