/*
 * Checks the netsh argument lists, the shortening of output, and the creating and deleting of
 * rules against a simulated netsh. Tests on the fixture prepare rules or faults through state(),
 * call addBlock or removeRule, and then look at the returned message, the recorded commands and
 * the rules left behind. A fault is set for one netsh verb, so a run can fail at the add while the
 * show before it works normally.
 */
#include "windows/netsh.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <thread>

#include "os/files.h"
#include "tests/support/netsh_text.h"
#include "tests/support/sim_fixture.h"

namespace windows {
namespace {

const std::string kName = "TQ-Brandmauerposten - Spiel.exe (0a1b2c3d)";

TEST(NetshArgsTest, ShortenCollapsesAndCutsAt200Bytes) {
  EXPECT_EQ(shorten("\r\nFehler:   Zugriff\r\n\r\n  verweigert.\r\n"),
            "Fehler: Zugriff verweigert.");
  EXPECT_EQ(shorten(""), "");
  const std::string exact(200, 'x');
  // The length is measured after collapsing, so outer white space does not push a text of exactly
  // 200 bytes over the limit.
  EXPECT_EQ(shorten("  " + exact + "\n"), exact);
  EXPECT_EQ(shorten(exact + "y"), exact + " \xE2\x80\xA6");
  // 200 bytes are kept, then a blank and the three UTF-8 bytes of the ellipsis follow: 200 + 1 + 3
  // = 204.
  EXPECT_EQ(shorten(exact + "y").size(), 204u);
}

TEST(NetshArgsTest, AddRuleArgsNamesTheRuleProgramAndPublisher) {
  const auto args = addRuleArgs(kName, "C:\\a b\\c.exe");
  ASSERT_EQ(args.size(), 11u);
  EXPECT_EQ(args[4], "name=" + kName);
  // The path stays one argument without quotes of its own; quoting happens only when the command
  // line is built.
  EXPECT_EQ(args[7], "program=C:\\a b\\c.exe");
  EXPECT_EQ(args[10],
            "description=Von Brandmauer-Posten (" + std::string(kPublisherDomain) + ") angelegt");
}

class NetshTest : public SimTest {
 protected:
  std::vector<std::string> netshCommands() {
    std::vector<std::string> out;
    // The verb is the third argument, after "advfirewall" and "firewall", in each list the rule
    // functions build.
    for (const auto& call : state().calls("netsh")) out.push_back(call.at(2));
    return out;
  }
};

TEST_F(NetshTest, AddBlockCreatesAndVerifiesTheRule) {
  // Blanks, umlauts and a trailing backslash must reach netsh unchanged
  // through the command line's quoting.
  const std::string path = "C:\\Program Files\\J\xC3\xBCrgen's Spiele\\";
  const auto made = addBlock(path, kName);
  ASSERT_TRUE(made.ok()) << made.message();
  EXPECT_EQ(made.value(), core::BlockOutcome::created);
  // The first show finds no rule and so leads to the add; the second confirms that the rule is
  // really there.
  EXPECT_EQ(netshCommands(), (std::vector<std::string>{"show", "add", "show"}));
  const auto calls = state().calls("netsh");
  EXPECT_EQ(calls[1], addRuleArgs(kName, path));
  const auto rules = state().rules();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].name, kName);
  EXPECT_EQ(rules[0].program, path);
}

TEST_F(NetshTest, AddBlockLeavesAnExistingRuleAlone) {
  // The rule differs in program, direction and enabled state, yet it counts as existing because
  // addBlock looks it up by name alone. A single show is therefore the whole exchange.
  sim::FirewallRule existing;
  existing.name = kName;
  existing.program = "C:\\other.exe";
  existing.dir = "in";
  existing.enabled = false;
  state().setRules({existing});
  const auto made = addBlock("C:\\Spiel.exe", kName);
  ASSERT_TRUE(made.ok()) << made.message();
  EXPECT_EQ(made.value(), core::BlockOutcome::existed);
  EXPECT_EQ(netshCommands(), std::vector<std::string>{"show"});
  const auto rules = state().rules();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].program, "C:\\other.exe");
  EXPECT_FALSE(rules[0].enabled);
}

TEST_F(NetshTest, AddBlockRefusesPathsThatCouldBreakTheCommandOrTheRule) {
  // The NUL case needs its explicit length of 10: built from the bare literal, the string would
  // end at the NUL and become the acceptable path C:\a.
  const std::vector<std::string> bad = {"C:\\a\"b.exe", "C:\\a\rb.exe", "C:\\a\nb.exe",
                                        std::string("C:\\a\0b.exe", 10)};
  for (const std::string& path : bad) {
    auto s = addBlock(path, kName);
    ASSERT_FALSE(s.ok());
    EXPECT_EQ(s.message(), "ungültiger Pfad");
  }
  // A rule for this path would block C:\Users\u\C:\Windows\x.exe instead.
  auto s = addBlock("C:\\Users\\u\\%SystemRoot%\\x.exe", kName);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(),
            "Pfade mit % sperrt die Windows-Firewall nicht zuverlässig (sie liest %NAME% als "
            "Umgebungsvariable)");
  // The path is judged before the first show, so a refused one leaves no trace in the recorded
  // calls.
  EXPECT_TRUE(state().calls("netsh").empty());
}

TEST_F(NetshTest, AddBlockReportsNetshFailures) {
  // The show before the add has no fault and finds no rule, so the add runs and its exit code 5
  // ends up in the message. The line breaks and runs of blanks in the output are there to be
  // collapsed by shorten. In code page 850 the bytes \x94 and \x81 are ö and ü.
  sim::Fault denied;
  denied.stdoutText = "\r\nDer angeforderte Vorgang\r\n  erfordert   " +
                      asNetshWrites("erh\x94hte Rechte (Als Administrator ausf\x81hren)",
                                    "erhöhte Rechte (Als Administrator ausführen)") +
                      ".\r\n\r\n";
  denied.exitCode = 5;
  state().setFault("add", denied);
  auto s = addBlock("C:\\Spiel.exe", kName);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(),
            "netsh Fehler (Code 5): Der angeforderte Vorgang erfordert erhöhte Rechte (Als "
            "Administrator ausführen).");

  sim::Fault vanished;  // reports success but creates nothing
  vanished.noop = true;
  state().setFault("add", vanished);
  s = addBlock("C:\\Spiel.exe", kName);
  ASSERT_FALSE(s.ok());
  // The quoted "Ok." is the output of the add, although it is the show after it that failed.
  EXPECT_EQ(s.message(), "Regel wurde nicht angelegt (netsh meldete: Ok.)");
}

TEST_F(NetshTest, MissingNetshCountsAsFailedRuns) {
  if (os::pathSeparator() == '\\') {
    GTEST_SKIP() << "the system folder is Windows' own, and netsh is in it";
  }
  // Without a netsh to start, runNetsh returns a NetshRun with its defaults: failed, code -1,
  // empty output. addBlock takes the failed show for a missing rule and goes on to the add, whose
  // failure it reports; hence nothing follows the colon.
  bed().setEnv("SystemRoot", state().file("nowhere"));
  auto s = addBlock("C:\\Spiel.exe", kName);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "netsh Fehler (Code -1): ");
  const NetshRun run = runNetsh(showRuleArgs(kName));
  EXPECT_TRUE(run.failed);
  EXPECT_EQ(run.code, -1);
}

TEST_F(NetshTest, RemoveRuleDeletesEveryRuleOfTheName) {
  // Two rules share the name and a third only begins with it, so the test shows both that
  // duplicates go together and that the name must match in full.
  sim::FirewallRule a, other;
  a.name = kName;
  other.name = kName + "x";
  state().setRules({a, a, other});
  ASSERT_TRUE(removeRule(kName).ok());
  const auto rules = state().rules();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].name, other.name);

  // The first call left no rule of this name, and netsh reports a delete without a match as a
  // failure; removeRule passes that on instead of treating it as done.
  auto s = removeRule(kName);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "netsh Fehler (Code 1): No rules match the specified criteria.");

  sim::Fault german;  // a German Windows' netsh
  german.stdoutText =
      "\r\n" +
      asNetshWrites("Die Regel wurde nicht gel\x94scht.", "Die Regel wurde nicht gelöscht.") +
      "\r\n";
  german.exitCode = 1;
  state().setFault("delete", german);
  s = removeRule(kName);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.message(), "netsh Fehler (Code 1): Die Regel wurde nicht gelöscht.");
}

// The calls for one name must take turns: if both ran their first show before either add, both
// would create the rule. Each thread writes only its own slot, and the jthreads join at the end of
// the inner block, before the results are read.
TEST_F(NetshTest, ConcurrentBlocksOfOneProgramCreateOneRule) {
  const std::string other = "TQ-Brandmauerposten - Anders.exe (11111111)";
  std::optional<Result<core::BlockOutcome>> results[3];
  {
    std::jthread a([&] { results[0] = addBlock("C:\\Spiel.exe", kName); });
    std::jthread b([&] { results[1] = addBlock("C:\\Spiel.exe", kName); });
    std::jthread c([&] { results[2] = addBlock("C:\\Anders.exe", other); });
  }
  for (const auto& r : results) ASSERT_TRUE(r->ok()) << r->message();
  // One of the two for the same name made the rule, the other found it.
  EXPECT_NE(results[0]->value(), results[1]->value());
  std::vector<std::string> names;
  for (const auto& r : state().rules()) names.push_back(r.name);
  // The two names are not serialised against each other, so their rules may be created in either
  // order; sorting puts "Anders" before "Spiel".
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{other, kName}));
}

}  // namespace
}  // namespace windows
