// The pieces of the OS layer that are the same on every system: Windows
// argument quoting, UTF-16 and the children's environment.
#include <gtest/gtest.h>

#include "os/child.h"

namespace {

// Each row runs through quoteArgument and must match exactly. In the row with a backslash before a
// quote, one pending backslash meets the quote and becomes 1 * 2 + 1 = 3 backslashes, then the
// quote itself; without a blank or tab no outer quotes are added.
TEST(QuoteArgumentTest, WindowsRules) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"a b", "\"a b\""},
      {"tab\there", "\"tab\there\""},
      {"C:\\Program Files\\x\\", "\"C:\\Program Files\\x\\\\\""},  // trailing backslash doubled
      {"C:\\dir\\", "C:\\dir\\"},                                  // unquoted: backslashes stay
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "a\\\\\\\"b"},  // backslash before a quote doubled, quote escaped
      {"name=TQ-Brandmauerposten - a.exe (0badf00d)",
       "\"name=TQ-Brandmauerposten - a.exe (0badf00d)\""},
      {"program=C:\\Jürgen\\ä b.exe", "\"program=C:\\Jürgen\\ä b.exe\""},
  };
  for (const auto& c : cases) EXPECT_EQ(os::quoteArgument(c.in), c.out) << c.in;
}

// The near misses show how the match works: COR_PROFILE and DOTNET are shorter than the prefixes
// they resemble, COR_ENABLE is not the full fixed name, and MY_DOTNET_X holds a prefix that is not
// at its start.
TEST(ChildEnvironmentTest, DropsWhatLoadsCodeAndSetsTheRest) {
  struct Case {
    std::string name;
    bool loads;
  } cases[] = {
      {"COR_ENABLE_PROFILING", true},
      {"cor_enable_profiling", true},
      {"COR_PROFILER", true},
      {"COR_PROFILER_PATH_32", true},
      {"APPDOMAIN_MANAGER_ASM", true},
      {"COMPlus_ETWEnabled", true},
      {"COMPLUS_X", true},
      {"DOTNET_STARTUP_HOOKS", true},
      {"dotnet_root", true},
      {"CORECLR_ENABLE_PROFILING", true},
      {"COR_ENABLE", false},
      {"COR_PROFILE", false},
      {"DOTNET", false},
      {"PATH", false},
      {"PSModulePath", false},
      {"MY_DOTNET_X", false},
  };
  std::vector<std::pair<std::string, std::string>> current;
  for (const Case& c : cases) {
    EXPECT_EQ(os::loadsCode(c.name), c.loads) << c.name;
    current.emplace_back(c.name, "v");
  }
  // A second spelling of PSModulePath: one set entry must remove both inherited ones, whatever
  // their letter case.
  current.emplace_back("psmodulepath", "C:\\Users\\x\\Modules");
  const auto child = os::childEnvironment(current, {{"PSModulePath", "C:\\Windows\\M"}});
  // The comparison depends on order: survivors keep their order from current, and the set variable
  // comes last.
  const std::vector<std::pair<std::string, std::string>> want = {
      {"COR_ENABLE", "v"}, {"COR_PROFILE", "v"}, {"DOTNET", "v"},
      {"PATH", "v"},       {"MY_DOTNET_X", "v"}, {"PSModulePath", "C:\\Windows\\M"}};
  EXPECT_EQ(child, want);
}

}  // namespace
