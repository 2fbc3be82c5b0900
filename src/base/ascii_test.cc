/*
 * Checks ASCII case folding at its edges: the characters just outside the letter ranges, text
 * beyond ASCII, and strings of unequal length.
 */
#include "base/ascii.h"

#include <gtest/gtest.h>

namespace {

TEST(AsciiTest, EqualAsciiFoldFoldsOnlyAToZ) {
  const struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"X-Token", "x-token", true},
      {"TQ-Brandmauerposten", "tq-BRANDMAUERPOSTEN", true},
      {"@[`{", "@[`{", true},
      {"@", "`", false},  // 0x40 and 0x60 differ by 32 but are no letters
      {"[", "{", false},
      {"\u00C4", "\u00E4", false},  // beyond ASCII nothing is folded
      {"Host", "Hos", false},
      {"", "", true},
  };
  // Each pair is compared both ways round, so folding only one of the two arguments would fail.
  for (const auto& c : cases) {
    EXPECT_EQ(equalAsciiFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equalAsciiFold(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(AsciiTest, StartsWithAsciiFold) {
  EXPECT_TRUE(startsWithAsciiFold("COMPlus_EnableDiagnostics", "complus_"));
  EXPECT_TRUE(startsWithAsciiFold("dotnet_x", "DOTNET_"));
  EXPECT_TRUE(startsWithAsciiFold("abc", ""));
  // A text shorter than the prefix must fail; in the next line the prefix occurs, but only from
  // the second character.
  EXPECT_FALSE(startsWithAsciiFold("DOTNE", "DOTNET_"));
  EXPECT_FALSE(startsWithAsciiFold("_DOTNET_", "DOTNET_"));
}

}  // namespace
