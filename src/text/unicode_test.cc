#include "text/unicode.h"

#include <gtest/gtest.h>

#include <string>

#include "base/utf8.h"

namespace text {

namespace {

struct MapCase {
  const char* in;
  const char* lower;
  const char* fold;
};

// Expected values are the Unicode 15 data for each code point.
const MapCase kMapCases[] = {
    {"", "", ""},
    {"C:\\Program Files\\App.EXE", "c:\\program files\\app.exe", "c:\\program files\\app.exe"},
    {"already lower 123", "already lower 123", "already lower 123"},
    {"ÄÖÜ ß", "äöü ß", "äöü ß"},                       // full folding ß -> ss is not used
    {"\u1E9E", "\u00DF", "\u00DF"},                    // capital sharp s
    {"\u0130", "i", "\u0130"},                         // İ: lower only, fold is T/F
    {"\u212A", "k", "k"},                              // Kelvin sign becomes ASCII
    {"\u023A", "\u2C65", "\u2C65"},                    // 2 bytes become 3
    {"\u00B5", "\u00B5", "\u03BC"},                    // micro sign folds to mu
    {"\u03A3\u03C2", "\u03C3\u03C2", "\u03C3\u03C3"},  // no final-sigma rule
    {"\u017F", "\u017F", "s"},                         // long s folds to ASCII
    {"\u13F8\uAB70", "\u13F8\uAB70", "\u13F0\u13A0"},  // Cherokee folds up
    {"\u1F88", "\u1F80", "\u1F80"},                    // status S, not F
    {"\U00010400", "\U00010428", "\U00010428"},        // 4-byte Deseret
    {"\U0001E921", "\U0001E943", "\U0001E943"},        // last entry of both tables
    {"\u00C0", "\u00E0", "\u00E0"},                    // first non-ASCII entry
    {"\U0001F600", "\U0001F600", "\U0001F600"},        // beyond the tables
};

TEST(UnicodeTest, SimpleLowerAndFold) {
  for (const auto& c : kMapCases) {
    EXPECT_EQ(toLowerSimple(c.in), c.lower) << c.in;
    EXPECT_EQ(caseFoldSimple(c.in), c.fold) << c.in;
  }
}

// Bytes that are not valid UTF-8 stay as they are; the valid text around
// them is still mapped.
TEST(UnicodeTest, InvalidBytesPassThrough) {
  const std::string cases[] = {
      "\xFF",              // never valid
      "\x80",              // stray continuation
      "\xC3",              // truncated at the end
      "\xC3(",             // continuation missing
      "\xC0\x80",          // overlong NUL
      "\xE0\x80\x80",      // overlong
      "\xED\xA0\x80",      // surrogate D800
      "\xF4\x90\x80\x80",  // above U+10FFFF
      "\xF0\x9F\x98",      // truncated 4-byte sequence
  };
  for (const auto& bad : cases) {
    const std::string in = "A" + bad + "\u00C4Z";
    const std::string want = "a" + bad + "\u00E4z";
    EXPECT_EQ(toLowerSimple(in), want) << testing::PrintToString(in);
    EXPECT_EQ(caseFoldSimple(in), want) << testing::PrintToString(in);
  }
}

// Every boundary of the well-formed ranges, from both sides; the decoder is
// shared by case mapping, the JSON writer and the UTF-16 conversion.
TEST(Utf8Test, DecodesExactlyTheWellFormedSequences) {
  struct Case {
    const char* bytes;
    int len;  // 0: not well-formed
    char32_t cp;
  };
  const Case cases[] = {
      {"\x7F", 1, 0x7F},
      {"\xC2\x80", 2, 0x80},
      {"\xDF\xBF", 2, 0x7FF},
      {"\xE0\xA0\x80", 3, 0x800},
      {"\xED\x9F\xBF", 3, 0xD7FF},
      {"\xEE\x80\x80", 3, 0xE000},
      {"\xEF\xBF\xBF", 3, 0xFFFF},
      {"\xF0\x90\x80\x80", 4, 0x10000},
      {"\xF4\x8F\xBF\xBF", 4, 0x10FFFF},
      {"\x80", 0, 0},              // stray continuation
      {"\xC1\xBF", 0, 0},          // overlong U+7F
      {"\xE0\x9F\xBF", 0, 0},      // overlong U+7FF
      {"\xED\xA0\x80", 0, 0},      // surrogate D800
      {"\xED\xBF\xBF", 0, 0},      // surrogate DFFF
      {"\xF0\x8F\xBF\xBF", 0, 0},  // overlong U+FFFF
      {"\xF4\x90\x80\x80", 0, 0},  // above U+10FFFF
      {"\xF5\x80\x80\x80", 0, 0},  // lead byte never used
      {"\xE2\x82", 0, 0},          // truncated at the end
      {"\xE2\x82(", 0, 0},         // last continuation missing
      {"\xF0\x9F\x98\xC0", 0, 0},  // last byte not a continuation
  };
  for (const auto& c : cases) {
    char32_t cp = 0xDEAD;
    const std::string_view s = c.bytes;
    EXPECT_EQ(utf8::decode(s, 0, &cp), c.len) << testing::PrintToString(s);
    if (c.len == 0) continue;
    EXPECT_EQ(cp, c.cp) << testing::PrintToString(s);
    std::string back;
    utf8::append(back, cp);
    EXPECT_EQ(back, s);
  }
}

TEST(UnicodeTest, EqualFold) {
  struct {
    const char* a;
    const char* b;
    bool equal;
  } cases[] = {
      {"", "", true},
      {"System", "SYSTEM", true},
      {"System", "Systems", false},
      {"Systems", "System", false},
      {"a", "b", false},
      {"C:\\JÜRGEN\\x.exe", "c:\\jürgen\\X.EXE", true},
      {"\u212A", "K", true},  // different byte lengths
      {"\u017F", "S", true},
      {"\u023A", "\u2C65", true},  // 2 bytes against 3
      {"\u00B5", "\u039C", true},
      {"\u03C2", "\u03A3", true},
      {"\u00DF", "ss", false},  // only simple folding
      {"\u0130", "i", false},
      {"a\xFF", "A\xFF", true},
      {"a\xFF", "a\xFE", false},
      {"\xC3", "\xC3\x84", false},
      {"\xC3\x84", "\u00E4", true},
      {"\xC3", "\u00C3", false},  // invalid byte is not U+00C3
  };
  for (const auto& c : cases) {
    EXPECT_EQ(equalFold(c.a, c.b), c.equal) << c.a << " / " << c.b;
    EXPECT_EQ(equalFold(c.b, c.a), c.equal) << c.b << " / " << c.a;
  }
}

TEST(UnicodeTest, EqualFoldAgreesWithCaseFoldSimple) {
  const char* texts[] = {"Straße", "STRASSE", "\u1E9E", "\u00DF", "\u212Aelvin",
                         "kelvin", "\u13F8",  "\u13F0", "x\x80",  "X\x80"};
  for (const char* a : texts) {
    for (const char* b : texts) {
      EXPECT_EQ(equalFold(a, b), caseFoldSimple(a) == caseFoldSimple(b)) << a << " / " << b;
    }
  }
}

}  // namespace

}  // namespace text
