// The rule listing through the engine, against the simulator's
// Get-NetFirewallRule and Get-NetFirewallApplicationFilter.
#include "tests/pwsh/engine.h"

namespace pwsh {
namespace {

namespace bj = boost::json;

std::string rulesOf(EngineMachine& m) {
  Served s(m);
  auto [status, rules] = s.get("/api/rules");
  EXPECT_EQ(status, 200) << bj::serialize(rules);
  return bj::serialize(rules);
}

TEST(RulesTest, NoRule) {
  EngineMachine m;
  m.state().setAdmin(true);
  m.state().setRules({{.name = "Andere Regel", .program = "C:\\a.exe"}});
  EXPECT_EQ(rulesOf(m), R"({"rules":[]})");
}

TEST(RulesTest, EveryRuleOfTheStemWithItsStateAndProgram) {
  EngineMachine m;
  m.state().setAdmin(true);
  m.state().setRules({
      {.name = "TQ-Brandmauerposten - a.exe - 0123abcd", .program = "C:\\\xC3\x84rger\\a.exe"},
      {.name = "TQ-Brandmauerposten - b.exe - 89abcdef", .program = "C:\\b.exe", .enabled = false},
      {.name = "tq-brandmauerpostenOhneTrenner", .program = "C:\\c.exe"},
      {.name = "TQ-Brandmauerposten - ohne Programm", .program = ""},
      {.name = "Vor TQ-Brandmauerposten", .program = "C:\\d.exe"},
  });
  EXPECT_EQ(rulesOf(m), bj::serialize(bj::object{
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
