/*
 * Compares the writer's output byte for byte with literal JSON. The first test runs small writing
 * functions that cover chaining, nesting and values appended by hand; the others cover the key
 * order of tables and the treatment of invalid UTF-8.
 */
#include "text/json_writer.h"

#include <gtest/gtest.h>

#include <functional>

namespace json {

namespace {

// Each row writes through a function rather than holding a finished text, because the closing
// brackets appear only when the Object or Array inside it is destroyed, at the latest when the
// function returns.
TEST(JsonWriterTest, ObjectsAndArraysAsWritten) {
  const struct {
    const char* what;
    std::function<void(std::string&)> write;
    std::string want;
  } cases[] = {
      {"empty object", [](std::string& out) { json::Object o(out); }, "{}"},
      {"empty array", [](std::string& out) { json::Array a(out); }, "[]"},
      {"keys in the order added, not sorted",
       [](std::string& out) { json::Object(out).add("z", 1).add("a", 2).add("m", 3); },
       "{\"z\":1,\"a\":2,\"m\":3}"},
      {"every kind of value",
       [](std::string& out) {
         // The temporary Object lives to the end of the whole expression, so its brace follows the
         // last add().
         json::Object(out)
             .add("text", std::string("x"))
             .add("view", std::string_view("y"))
             .add("literal", "z")
             .add("yes", true)
             .add("no", false)
             .add("negative", int64_t{-9007199254740991})
             .add("unsigned", uint64_t{18446744073709551615u})
             .add("encoded", json::Encoded{"null"});
       },
       "{\"text\":\"x\",\"view\":\"y\",\"literal\":\"z\",\"yes\":true,\"no\":false,"
       "\"negative\":-9007199254740991,\"unsigned\":18446744073709551615,\"encoded\":null}"},
      {"keys and texts escaped as in every reply",
       [](std::string& out) {
         // The bytes e2 80 a8 are U+2028, which must come out escaped, whereas the valid "ü" in
         // the second key stays as it is.
         json::Object(out).add("<k\"ey>", "a & b\n\xe2\x80\xa8").add("ü", "\xff");
       },
       "{\"\\u003ck\\\"ey\\u003e\":\"a \\u0026 b\\n\\u2028\",\"ü\":\"\\ufffd\"}"},
      {"nesting",
       [](std::string& out) {
         json::Object o(out);
         o.add("a", 1);
         {
           // The block ends `list` before `o` gets its next member. `inner` was declared later and
           // is destroyed first, so its bracket closes inside that of `list`.
           json::Array list = o.array("list");
           list.add("x").add(2);
           list.object().add("in", true);
           // The unnamed result is destroyed at the semicolon, which writes an empty array as the
           // fourth item.
           list.array();
           json::Array inner = list.array();
           inner.object();
           inner.add(false);
         }
         o.object("empty");
         o.object("b").add("c", "d");
         o.add("last", 0);
       },
       "{\"a\":1,\"list\":[\"x\",2,{\"in\":true},[],[{},false]],\"empty\":{},"
       "\"b\":{\"c\":\"d\"},\"last\":0}"},
      {"values written by the caller",
       [](std::string& out) {
         json::Object o(out);
         o.member("raw") += "[1]";
         // `a` is destroyed before `o`, giving "]" and then "}".
         json::Array a = o.array("items");
         a.item() += "null";
         a.item() += "{}";
       },
       "{\"raw\":[1],\"items\":[null,{}]}"},
      {"appends to what is there",
       [](std::string& out) {
         out = "x=";
         json::Array(out).add(1);
       },
       "x=[1]"},
  };
  for (const auto& c : cases) {
    std::string out;
    c.write(out);
    EXPECT_EQ(out, c.want) << c.what;
  }
}

// Keys compare as unsigned bytes: "Z" is 0x5A, "a" 0x61, "b" 0x62, and "ä" begins with 0xC3, so it
// comes last.
TEST(JsonWriterTest, TableInAscendingByteOrderOfItsKeys) {
  EXPECT_EQ(json::encode({}), "{}");
  EXPECT_EQ(json::encode({{"b", json::str("2")},
                          {"a", json::boolean(true)},
                          {"ä", json::str("")},
                          {"Z", json::Encoded{"[]"}}}),
            "{\"Z\":[],\"a\":true,\"b\":\"2\",\"ä\":\"\"}");
}

// The expected number of escapes equals the number of bad bytes: the three-byte encoding of a
// surrogate gives three. The first input is split into two literals because "\xffb" would be read
// as one longer hex escape.
TEST(JsonWriterTest, InvalidUtf8BecomesReplacementEscape) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"a\xff"
       "b",
       "\"a\\ufffdb\""},
      {"\xe2\x80", "\"\\ufffd\\ufffd\""},             // cut sequence
      {"\xc0\xaf", "\"\\ufffd\\ufffd\""},             // overlong
      {"\xed\xa0\x80", "\"\\ufffd\\ufffd\\ufffd\""},  // surrogate
      {"\xf0\x9f\x94\x92", "\"\xf0\x9f\x94\x92\""},   // valid 4-byte stays
  };
  for (const auto& c : cases) {
    std::string out;
    json::appendString(out, c.in);
    EXPECT_EQ(out, c.out);
  }
}

}  // namespace

}  // namespace json
