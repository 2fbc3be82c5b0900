/*
 * Checks how the administrator test's output is read and how elevation behaves against a simulated
 * PowerShell. The first test passes literal output straight to adminAnswer. The others set rights,
 * consent or faults through state(), call isAdmin or relaunchProgram, and then compare the calls
 * the simulation recorded. State set in a test stays in force for its later steps, so the order of
 * the steps matters.
 */
#include "windows/elevation.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "os/files.h"
#include "tests/support/sim_fixture.h"
#include "windows/powershell.h"

namespace windows {
namespace {

using namespace std::chrono_literals;

TEST(AdminAnswerTest, IsTrueOnlyForTrue) {
  // White space is trimmed only at the two ends, so a warning line or a second "True" leaves an
  // inner line break and the comparison fails. Of two byte-order marks one is dropped, and the
  // other still stands before "True".
  struct Case {
    std::string_view out;
    bool want;
  } cases[] = {
      {"True\r\n", true},
      {"TRUE", true},
      {" true \n", true},
      {"\xEF\xBB\xBFTrue\r\n", true},
      {"False\r\n", false},
      {"", false},
      {"WARNUNG: x\r\nTrue\r\n", false},
      {"True\r\nTrue\r\n", false},
      {"\xEF\xBB\xBF\xEF\xBB\xBFTrue", false},
  };
  for (const Case& c : cases) EXPECT_EQ(adminAnswer(c.out), c.want) << c.out;
}

class ElevationTest : public SimTest {
 protected:
  // A copy of the browser stand-in, which records how it was started, at a
  // path that needs quoting inside PowerShell.
  std::string programWithQuotes() {
    // Besides the ASCII apostrophe the name holds U+2018, U+2019, U+201A and U+201B, which
    // PowerShell also reads as single quotes.
    const std::string dir =
        state().file("J\xC3\xBCrgen's \xE2\x80\x98Spiele\xE2\x80\x99 \xE2\x80\x9A\xE2\x80\x9B");
    EXPECT_TRUE(os::makeDirs(dir).ok());
    const std::string program = os::joinPath(dir, "Brandmauer-Posten.exe");
    std::filesystem::copy_file(fsPath(bed().standIn("msedge.exe")), fsPath(program));
    return program;
  }
};

TEST_F(ElevationTest, IsAdminAsksPowerShell) {
  EXPECT_FALSE(isAdmin());
  state().setAdmin(true);
  EXPECT_TRUE(isAdmin());
  EXPECT_EQ(state().calls("powershell"),
            (std::vector<std::vector<std::string>>{{"admin"}, {"admin"}}));
}

TEST_F(ElevationTest, IsAdminIsFalseWhenTheTestFails) {
  // The rights stay granted throughout, so each false below comes from the failed or late run and
  // not from the answer.
  state().setAdmin(true);
  sim::Fault failing;
  failing.exitCode = 1;
  state().setFault("admin", failing);
  EXPECT_FALSE(isAdmin());
  sim::Fault slow;
  slow.delayMs = 30000;
  state().setFault("admin", slow);
  EXPECT_FALSE(isAdmin(300ms));
}

TEST_F(ElevationTest, RelaunchStartsTheProgramWithElevated) {
  const std::string program = programWithQuotes();
  state().setElevation(true);
  // The copy lives on after the relaunch returned: it must not hold the
  // pipes of PowerShell, or the relaunch would wait for it.
  auto s = relaunchProgram(program, 10s);
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(state().calls("powershell"),
            (std::vector<std::vector<std::string>>{{"relaunch", program}}));
  // The copy runs on its own, so its record may appear only after relaunchProgram has returned.
  EXPECT_TRUE(eventually([&] { return !state().calls("browser").empty(); }));
  EXPECT_EQ(state().calls("browser"), (std::vector<std::vector<std::string>>{{"-elevated"}}));
  state().closeWindow();
}

TEST_F(ElevationTest, RelaunchFailsWhenDeclinedOrTooSlow) {
  const std::string program = programWithQuotes();
  auto declined = relaunchProgram(program, 10s);
  ASSERT_FALSE(declined.ok());
  // The exit status is psRun's last resort, used when both output streams are blank.
  EXPECT_EQ(declined.message(), "exit status 1");

  state().setElevation(true);
  sim::Fault slow;
  slow.delayMs = 30000;
  state().setFault("relaunch", slow);
  auto late = relaunchProgram(program, 300ms);
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.message(), kPowerShellTimeout);
  EXPECT_TRUE(state().calls("browser").empty());
}

}  // namespace
}  // namespace windows
