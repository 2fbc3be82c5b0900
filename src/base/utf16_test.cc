/*
 * Checks a round trip through two-, three- and four-byte sequences, then the replacement of a bad
 * byte and of a lone surrogate.
 */
#include "base/utf16.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(Utf16Test, RoundTripAndReplacement) {
  std::string text = "Jürgen’s \xf0\x9f\x94\x92 Ordner";
  std::u16string wide = utf8ToUtf16(text);
  EXPECT_EQ(wide.size(), 18u);  // the lock is a surrogate pair
  EXPECT_EQ(utf16ToUtf8(wide), text);
  EXPECT_EQ(utf8ToUtf16("a\xff"), u"a\uFFFD");
  EXPECT_EQ(utf16ToUtf8(std::u16string(1, char16_t(0xD800))), "\xef\xbf\xbd");
}

}  // namespace
