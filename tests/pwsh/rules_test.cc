// The rule listing through the engine, against the simulator's
// Get-NetFirewallRule and Get-NetFirewallApplicationFilter.
#include "tests/pwsh/engine.h"

namespace pwsh {
namespace {

namespace bj = boost::json;

// Returns the reply as text, so that a comparison also covers the order of rules and keys. The
// program is asked to quit on return, when s goes out of scope.
std::string rulesOf(EngineMachine& m) {
  Served s(m);
  auto [status, rules] = s.get("/api/rules");
  EXPECT_EQ(status, 200) << bj::serialize(rules);
  return bj::serialize(rules);
}

// A rule of another name is present, so the empty array shows filtering and not an empty firewall.
TEST(RulesTest, NoRule) {
  EngineMachine m;
  m.state().setAdmin(true);
  m.state().setRules({rule("Andere Regel", "C:\\a.exe")});
  EXPECT_EQ(rulesOf(m), R"({"rules":[]})");
}

// Four of the five rules come back, in the order set. The stem must open the name, in either case
// and with or without a separator, so "Vor TQ-Brandmauerposten" drops out while
// "tq-brandmauerpostenOhneTrenner" stays. Being disabled or having no program does not exclude a
// rule; the latter gets an empty path.
TEST(RulesTest, EveryRuleOfTheStemWithItsStateAndProgram) {
  EngineMachine m;
  m.state().setAdmin(true);
  m.state().setRules({
      rule("TQ-Brandmauerposten - a.exe - 0123abcd", "C:\\\xC3\x84rger\\a.exe"),
      rule("TQ-Brandmauerposten - b.exe - 89abcdef", "C:\\b.exe", false),
      rule("tq-brandmauerpostenOhneTrenner", "C:\\c.exe"),
      rule("TQ-Brandmauerposten - ohne Programm", ""),
      rule("Vor TQ-Brandmauerposten", "C:\\d.exe"),
  });
  EXPECT_EQ(rulesOf(m),
            bj::serialize(bj::object{
                {"rules", bj::array{
                              bj::object{{"name", "TQ-Brandmauerposten - a.exe - 0123abcd"},
                                         {"path", "C:\\\xC3\x84rger\\a.exe"},
                                         {"enabled", true}},
                              bj::object{{"name", "TQ-Brandmauerposten - b.exe - 89abcdef"},
                                         {"path", "C:\\b.exe"},
                                         {"enabled", false}},
                              bj::object{{"name", "tq-brandmauerpostenOhneTrenner"},
                                         {"path", "C:\\c.exe"},
                                         {"enabled", true}},
                              bj::object{{"name", "TQ-Brandmauerposten - ohne Programm"},
                                         {"path", ""},
                                         {"enabled", true}},
                          }}}));
}

}  // namespace
}  // namespace pwsh
