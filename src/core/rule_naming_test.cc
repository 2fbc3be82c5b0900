/*
 * Pins down how a program path becomes a firewall rule name and which names and texts are let
 * through afterwards. The cases are mostly tables of input and expected result, run through
 * ruleName, baseName, validRuleName and holdsLineBreakOrNul. Names are taken apart by counting
 * from their end, as the bracketed digits have a fixed length and the base name has not. The last
 * test joins the two halves: ruleName can build a name that validRuleName refuses.
 */
#include "core/rule_naming.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace core {

namespace {

// A std::string copy, because a string_view cannot be joined to a literal with +.
const std::string kPrefix(rulePrefix);

// The parenthesised eight digits at the end of a rule name.
std::string digits(const std::string& name) {
  // Ten bytes are the two parentheses and eight digits. The length check keeps size() - 10 from
  // wrapping round, which would make substr throw.
  return name.size() < 10 ? "" : name.substr(name.size() - 10);
}

// The digits are written out here, so a change to the hash, the lower-casing or the digit order
// fails even where the other tests, which compare names with each other, still pass.
TEST(RuleNamingTest, WorkedExamples) {
  const struct {
    const char* path;
    const char* name;
  } cases[] = {
      {"C:\\Programme\\Beispiel\\Beispiel.exe", "TQ-Brandmauerposten - Beispiel.exe (9ab0974b)"},
      {"C:\\Spiele\\Demo\\Start'Me[2].exe", "TQ-Brandmauerposten - StartMe2.exe (a59427c3)"},
  };
  for (const auto& c : cases) EXPECT_EQ(ruleName(c.path), c.name);
}

TEST(RuleNamingTest, BaseName) {
  const struct {
    const char* path;
    const char* base;
  } cases[] = {
      {"tool.exe", "tool.exe"},
      {"C:\\a\\b.exe", "b.exe"},
      {"C:/a/b.exe", "b.exe"},
      {"C:\\a/b\\c d.exe", "c d.exe"},
      {"C:/a\\b/c.exe", "c.exe"},
      {"C:\\dir\\", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(baseName(c.path), c.base) << c.path;
}

TEST(RuleNamingTest, DisplayedBaseName) {
  const struct {
    const char* path;
    std::string shown;  // the name without its digits
  } cases[] = {
      {"tool.exe", kPrefix + "tool.exe"},
      {"C:\\Apps\\", kPrefix},  // two blanks follow the hyphen
      {"C:\\x\\*?[]'\"|", kPrefix},
      {"C:\\x\\a|b \"c\".exe", kPrefix + "ab c.exe"},
      {"C:\\Users\\Jürgen\\Ärger (2).EXE", kPrefix + "Ärger (2).EXE"},
  };
  for (const auto& c : cases) {
    const std::string name = ruleName(c.path);
    // Eleven bytes are the blank, the parentheses and eight digits; a shorter name would make the
    // subtractions below wrap round.
    ASSERT_GE(name.size(), 11u) << c.path;
    EXPECT_EQ(name.substr(0, name.size() - 11), c.shown) << c.path;
    EXPECT_EQ(name[name.size() - 11], ' ') << c.path;
  }
}

TEST(RuleNamingTest, DigitsIgnoreCaseButNotSeparators) {
  const std::string upper = ruleName("C:\\PROGRAMME\\JÜRGEN\\ÄPP.EXE");
  const std::string lower = ruleName("c:\\programme\\jürgen\\äpp.exe");
  // Ü and Ä must be lowered as well as the ASCII letters, or the two spellings would hash
  // differently.
  EXPECT_EQ(digits(upper), digits(lower));
  EXPECT_NE(upper, lower);  // each keeps its own base name
  EXPECT_EQ(upper, kPrefix + "ÄPP.EXE " + digits(lower));

  EXPECT_NE(digits(ruleName("C:/Programme/App.exe")), digits(ruleName("C:\\Programme\\App.exe")));
  // The removed characters still count for the digits.
  EXPECT_NE(digits(ruleName("C:\\x\\a[1].exe")), digits(ruleName("C:\\x\\a1.exe")));
}

TEST(RuleNamingTest, ValidRuleName) {
  // The prefix has 22 bytes, so 238 x fill the name to exactly the limit; one more byte is
  // refused.
  const std::string at260 = kPrefix + std::string(260 - kPrefix.size(), 'x');
  const struct {
    std::string name;
    bool valid;
  } cases[] = {
      {kPrefix, true},
      {kPrefix.substr(0, 21), false},
      {"", false},
      {kPrefix + "App.exe (9ab0974b)", true},
      {at260, true},
      {at260 + "x", false},
      {"tq-brandmauerposten - App.exe", false},
      {"TQ-BRANDMAUERPOSTEN - App.exe", false},
      {" " + kPrefix, false},
      {kPrefix + "a|b", true},
      {kPrefix + "Jürgen", true},
      {kPrefix + "a'b", false},
      {kPrefix + "a\"b", false},
      {kPrefix + "*", false},
      {kPrefix + "?", false},
      {kPrefix + "[", false},
      {kPrefix + "]", false},
      {kPrefix + "a\rb", false},
      {kPrefix + "a\nb", false},
      {kPrefix + std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validRuleName(c.name), c.valid) << testing::PrintToString(c.name);
  }
}

TEST(RuleNamingTest, LineBreaksAndNulAnywhere) {
  const struct {
    std::string text;
    bool holds;
  } cases[] = {
      {"", false},
      {"C:\\Programme\\a b.exe", false},
      {"C:\\\t\v\f\x01\"*?.exe", false},
      {"\rC:\\a.exe", true},
      {"C:\\a.exe\n", true},
      {"C:\\a\r\nb.exe", true},
      {std::string("C:\\a\0.exe", 9), true},
      {"C:\\\xE2\x80\xA8.exe", false},  // U+2028 is no line break to the log or netsh
  };
  for (const auto& c : cases) {
    EXPECT_EQ(holdsLineBreakOrNul(c.text), c.holds) << testing::PrintToString(c.text);
  }
}

TEST(RuleNamingTest, LongBaseNameGivesInvalidName) {
  // 22 bytes of prefix, 254 of base name and 11 for the blank and digits make 287. With 200
  // letters and no extension it is 233, which fits.
  const std::string name = ruleName("C:\\x\\" + std::string(250, 'a') + ".exe");
  EXPECT_GT(name.size(), 260u);
  EXPECT_FALSE(validRuleName(name));
  EXPECT_TRUE(validRuleName(ruleName("C:\\x\\" + std::string(200, 'a'))));
}

}  // namespace

}  // namespace core
