#include "windows/text.h"

#include <gtest/gtest.h>

namespace windows {
namespace {

TEST(TextTest, TrimSpaceDropsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {" \t\r\n\v\f", ""},
      {"\xC2\xA0x\xC2\x85", "x"},  // no-break space, next line
      {"\xE2\x80\x83"
       "a b\xE3\x80\x80",
       "a b"},  // em space, ideographic space
      {"\xE2\x80\xAF"
       "a\xE2\x81\x9F",
       "a"},  // narrow no-break, math space
      {"\xE2\x80\x8B"
       "a",
       "\xE2\x80\x8B"
       "a"},  // zero width space is no space
      {"\xC2"
       "a ",
       "\xC2"
       "a"},                       // a stray lead byte stays
      {"a\xE2\x80", "a\xE2\x80"},  // a cut sequence is no space
  };
  for (const Case& c : cases) EXPECT_EQ(trimSpace(c.in), c.want) << c.in;
}

TEST(TextTest, WithoutByteOrderMarkDropsOneAtTheStartOnly) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"", ""},
      {"\xEF\xBB\xBF", ""},
      {"\xEF\xBB\xBFTrue", "True"},
      {"\xEF\xBB\xBF\xEF\xBB\xBF[]", "\xEF\xBB\xBF[]"},
      {" \xEF\xBB\xBF[]", " \xEF\xBB\xBF[]"},
      {"[]\xEF\xBB\xBF", "[]\xEF\xBB\xBF"},
      {"\xEF\xBB", "\xEF\xBB"},
  };
  for (const Case& c : cases) EXPECT_EQ(withoutByteOrderMark(c.in), c.want) << c.in;
}

TEST(TextTest, CollapseSpaceJoinsPiecesWithSingleBlanks) {
  EXPECT_EQ(collapseSpace("  Fehler:\r\n\r\n  Zugriff \t verweigert.\xC2\xA0"),
            "Fehler: Zugriff verweigert.");
  EXPECT_EQ(collapseSpace("\xE2\x80\xA8\xE2\x80\xA9"), "");
  // Invalid bytes are ordinary characters, even beside spaces.
  EXPECT_EQ(collapseSpace("\xFF \xFE"), "\xFF \xFE");
}

TEST(TextTest, CutBytesCutsByBytesAndMarks) {
  EXPECT_EQ(cutBytes("abc", 3), "abc");
  EXPECT_EQ(cutBytes("abcd", 3), "abc \xE2\x80\xA6");
  // The cut may split a multi-byte character.
  EXPECT_EQ(cutBytes("\xC3\xA4\xC3\xB6", 3), "\xC3\xA4\xC3 \xE2\x80\xA6");
}

}  // namespace
}  // namespace windows
