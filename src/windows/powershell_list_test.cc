/*
 * Feeds parseList literal JSON and checks the records or the refusal that comes back. The first
 * tests cover the outer shape of the text, the next ones keys and values, and the last ones
 * nesting depth. Both record types are used, because each has its own key table behind the shared
 * decoding. Results are asserted to be ok before their value is touched, so a refusal shows its
 * message.
 */
#include <gtest/gtest.h>

#include <string>

#include "windows/powershell.h"

namespace windows {
namespace {

// An empty text, white space and null all mean no records, with or without a byte-order mark.
// [null] counts as one, since a null entry still makes a record.
TEST(ParseListTest, AcceptsEveryShapePowerShellPrints) {
  struct Case {
    std::string_view in;
    size_t want;
  } cases[] = {
      {"", 0},
      {" \r\n", 0},
      {"\xEF\xBB\xBF \r\nnull\r\n", 0},
      {"[]", 0},
      {"\xEF\xBB\xBF[{\"procid\":1},{\"procid\":2}]\r\n", 2},
      {" {\"procid\":1}\r\n", 1},
      {"[null]", 1},
  };
  for (const Case& c : cases) {
    auto list = parseList<core::rawConn>(c.in);
    ASSERT_TRUE(list.ok()) << c.in << ": " << list.message();
    EXPECT_EQ(list.value().size(), c.want) << c.in;
  }
}

// The cases fail at different stages: the parser stops at NULL, the second mark, the missing
// bracket and the second list; 5 and "text" parse but are no array; [1] and [[]] are arrays whose
// entry is no object.
TEST(ParseListTest, RejectsWhatIsNotAList) {
  const std::string_view cases[] = {
      "NULL",
      "\xEF\xBB\xBF\xEF\xBB\xBF[]",  // only one byte-order mark is dropped
      "[{\"procid\":1}",
      "[] []",
      "5",
      "\"text\"",
      "[1]",
      "[[]]",
  };
  for (std::string_view c : cases) EXPECT_FALSE(parseList<core::rawConn>(c).ok()) << c;
}

// The first record fills each field; the second brings the oddities together: keys in other letter
// case, nulls, a lone surrogate and an unknown member with nested content.
TEST(ParseListTest, DecodesConnections) {
  auto list = parseList<core::rawConn>(
      R"([{"procid":4711,"name":"firefox","path":"C:\\Programme\\Mozilla Firefox\\firefox.exe",)"
      R"("company":"Mozilla","desc":"Firefox","window":true,"remote":"fe80::1%12","port":443},)"
      R"({"PROCID":8,"Name":"","PATH":null,"company":"\udc00Co","desc":null,"window":null,)"
      R"("remote":"93.184.216.34","port":80,"extra":{"a":[1]}}])");
  ASSERT_TRUE(list.ok()) << list.message();
  ASSERT_EQ(list.value().size(), 2u);
  const core::rawConn& a = list.value()[0];
  EXPECT_EQ(a.PID, 4711);
  EXPECT_EQ(a.Name, "firefox");
  EXPECT_EQ(a.Path, "C:\\Programme\\Mozilla Firefox\\firefox.exe");
  EXPECT_EQ(a.Company, "Mozilla");
  EXPECT_EQ(a.Desc, "Firefox");
  EXPECT_TRUE(a.Window);
  EXPECT_EQ(a.Remote, "fe80::1%12");
  EXPECT_EQ(a.Port, 443);
  const core::rawConn& b = list.value()[1];
  EXPECT_EQ(b.PID, 8);
  EXPECT_EQ(b.Path, "");
  EXPECT_EQ(b.Company,
            "\xEF\xBF\xBD"
            "Co");  // a lone surrogate does not spoil the scan
  EXPECT_FALSE(b.Window);
  EXPECT_EQ(b.Remote, "93.184.216.34");
}

// The literals are broken after \xBF and \xAE because a hex escape takes in every hex digit that
// follows: the "c" and the "a" would otherwise become part of it.
TEST(ParseListTest, MatchesKeysBySimpleCaseFolding) {
  // U+017F LATIN SMALL LETTER LONG S folds to "s"; fullwidth letters fold
  // only to fullwidth ones, so that key is ignored.
  auto list = parseList<core::rawConn>(
      "[{\"PROCID\":7,\"de\xC5\xBF"
      "c\":\"x\",\"\xEF\xBC\xAE"
      "ame\":\"y\"}]");
  ASSERT_TRUE(list.ok()) << list.message();
  EXPECT_EQ(list.value()[0].PID, 7);
  EXPECT_EQ(list.value()[0].Desc, "x");
  EXPECT_EQ(list.value()[0].Name, "");
}

// The second record is all nulls, which must decode to empty values and not fail the list.
TEST(ParseListTest, DecodesRules) {
  auto list = parseList<core::Rule>(
      "[{\"name\":\"TQ-Brandmauerposten - a.exe (0a1b2c3d)\","
      "\"path\":\"C:\\\\J\xC3\xBCrgen\\\\a.exe\",\"enabled\":false},"
      "{\"name\":null,\"path\":null,\"enabled\":null}]");
  ASSERT_TRUE(list.ok()) << list.message();
  ASSERT_EQ(list.value().size(), 2u);
  EXPECT_EQ(list.value()[0].Name, "TQ-Brandmauerposten - a.exe (0a1b2c3d)");
  EXPECT_EQ(list.value()[0].Path, "C:\\J\xC3\xBCrgen\\a.exe");
  EXPECT_FALSE(list.value()[0].Enabled);
  EXPECT_EQ(list.value()[1].Name, "");
}

// Type and exactness are checked, not the range of a port: -1 and the largest int64_t pass, one
// more than that fails. 443.0 and 4.43e2 are whole and pass, 443.5 does not. The inputs are single
// objects, so they also go through the wrapping.
TEST(ParseListTest, ChecksEachValueItsType) {
  struct Case {
    std::string_view in;
    bool ok;
    int64_t port;
  } cases[] = {
      {R"({"port":65535})", true, 65535},
      {R"({"port":-1})", true, -1},
      {R"({"port":9223372036854775807})", true, 9223372036854775807},
      {R"({"port":443.0})", true, 443},
      {R"({"port":4.43e2})", true, 443},
      {R"({"port":9223372036854775808})", false, 0},
      {R"({"port":443.5})", false, 0},
      {R"({"port":1e300})", false, 0},
      {R"({"port":"443"})", false, 0},
      {R"({"port":true})", false, 0},
      {R"({"name":5})", false, 0},
      {R"({"window":"true"})", false, 0},
      {R"({"window":1})", false, 0},
      {R"({"remote":["1.2.3.4"]})", false, 0},
  };
  for (const Case& c : cases) {
    auto list = parseList<core::rawConn>(c.in);
    // Stops the test on a mismatch, so value() below is not called on an error. The port given for
    // refused cases is not looked at.
    ASSERT_EQ(list.ok(), c.ok) << c.in;
    if (c.ok) {
      EXPECT_EQ(list.value()[0].Port, c.port) << c.in;
    }
  }
  EXPECT_FALSE(parseList<core::Rule>(R"({"enabled":"True"})").ok());
}

// Inputs found while fuzzing (fuzz/), kept as regressions.

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Members a record lacks are ignored however deeply they nest, in a list and
// as a single object alike.
TEST(ParseListFuzzTest, DeeplyNestedUnknownMemberIsIgnored) {
  // With 31 arrays, the object and the list around them make 33 levels, one past Boost.JSON's
  // default limit of 32; the larger depths show that the raised limit applies.
  for (int depth : {31, 100, 1000}) {
    const std::string record = "{\"name\":\"TQ-Brandmauerposten - a\",\"x\":" + nested(depth) + "}";
    for (const std::string& text : {"[" + record + "]", record}) {
      auto rules = parseList<core::Rule>(text);
      ASSERT_TRUE(rules.ok()) << "depth " << depth << ": " << rules.message();
      ASSERT_EQ(rules.value().size(), 1u);
      EXPECT_EQ(rules.value()[0].Name, "TQ-Brandmauerposten - a");
    }
  }
}

// Nesting deep enough to exhaust a thread's stack in the parser's recursion
// (found by fuzzing) is refused as a decoding failure.
TEST(ParseListFuzzTest, AbsurdNestingIsRefusedNotFollowed) {
  // Returning at all is half of the check: an exhausted stack would end the whole test program
  // instead of failing the expectation.
  auto rules = parseList<core::Rule>("[{\"x\":" + nested(100000) + "}]");
  EXPECT_FALSE(rules.ok());
}

}  // namespace
}  // namespace windows
