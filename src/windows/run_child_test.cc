#include "windows/run_child.h"

#include <gtest/gtest.h>

#include "tests/support/sim_fixture.h"
#include "windows/netsh.h"
#include "windows/powershell.h"
#include "windows/scripts.h"

namespace windows {
namespace {

class ChildTest : public SimTest {};

// Both streams well beyond a pipe's buffer: a reader that drains one stream
// after the other would wait forever.
TEST_F(ChildTest, DrainsBothStreamsOfAChattyChild) {
  sim::Fault f;
  f.stdoutText = std::string(1 << 20, 'o');
  f.stderrText = std::string(1 << 20, 'e');
  state().setFault("admin", f);
  auto r = runChild(bed().standIn("powershell.exe"), psArgs(kAdminScript), ChildOptions{});
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_FALSE(r.value().timedOut);
  EXPECT_TRUE(r.value().exit.exited);
  EXPECT_EQ(r.value().out, f.stdoutText);
  EXPECT_EQ(r.value().err, f.stderrText);
}

TEST_F(ChildTest, MergesBothStreamsInWritingOrder) {
  for (bool stderrFirst : {false, true}) {
    SCOPED_TRACE(stderrFirst ? "standard error first" : "standard output first");
    sim::Fault f;
    f.stdoutText = std::string(1 << 20, 'o');
    f.stderrText = std::string(1 << 20, 'e');
    f.stderrFirst = stderrFirst;
    f.exitCode = 3;
    state().setFault("show", f);
    ChildOptions options;
    options.mergeOutput = true;
    auto r = runChild(netshPath(), showRuleArgs("x"), options);
    ASSERT_TRUE(r.ok()) << r.message();
    EXPECT_TRUE(r.value().out ==
                (stderrFirst ? f.stderrText + *f.stdoutText : *f.stdoutText + f.stderrText));
    EXPECT_EQ(r.value().err, "");
    EXPECT_EQ(r.value().exit.code, 3);
  }
}

// A NUL would end the argument early on one system and not on another:
// what runs would differ from what was asked for.
TEST_F(ChildTest, RefusesAProgramOrArgumentHoldingNul) {
  const std::string nul(1, '\0');
  struct Case {
    std::string program;
    std::vector<std::string> args;
  } cases[] = {
      {netshPath(), {"advfirewall", "firewall", "show", "rule", "name=a" + nul + "b"}},
      {netshPath() + nul + "x", showRuleArgs("x")},
  };
  for (const Case& c : cases) {
    auto r = runChild(c.program, c.args, ChildOptions{});
    EXPECT_FALSE(r.ok());
  }
  EXPECT_TRUE(state().launches("netsh.exe").empty());
}

TEST_F(ChildTest, ReportsAStartFailure) {
  const std::string missing = state().file("no-such-program.exe");
  auto r = runChild(missing, {}, ChildOptions{});
  ASSERT_FALSE(r.ok());
  EXPECT_FALSE(r.message().empty());
}

}  // namespace
}  // namespace windows
