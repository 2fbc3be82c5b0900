/*
 * Checks BoundedObject::read against small bounds, 64 KiB and 8 levels: which error each kind of
 * bad input yields, and that a mended document can be read through member().
 */
#include "text/json_read.h"

#include <gtest/gtest.h>

#include <string>

namespace json {

namespace {

// `deep` puts nine arrays inside an object, ten levels against the 8 allowed. `many` holds 20001
// numbers, which at 8 bytes or more apiece exceed 65536 bytes.
TEST(BoundedObjectTest, RefusesWhatIsNoObjectOrBeyondItsBounds) {
  const std::string deep = std::string(9, '[') + std::string(9, ']');
  std::string many = "{\"a\":[";
  for (int i = 0; i < 20000; ++i) many += "0,";
  many += "0]}";
  struct Case {
    std::string text, error;
  } cases[] = {
      {"[1]", "kein JSON-Objekt"},
      {"{\"a\":", "ungültiges JSON: "},
      {"{\"a\":\"\xff\"}", "ungültiges JSON: "},  // invalid UTF-8
      {"{\"a\":" + deep + "}", "ungültiges JSON: "},
      {many, "zu viele Werte"},
  };
  for (const auto& c : cases) {
    auto r = BoundedObject::read(c.text, 64 << 10, 8);
    ASSERT_FALSE(r.ok()) << c.text.substr(0, 40);
    // Compares the beginning only, as the library's own wording follows the prefix.
    EXPECT_EQ(r.message().rfind(c.error, 0), 0u) << r.message();
  }
}

TEST(BoundedObjectTest, ReadsAnObjectWithLoneSurrogatesMended) {
  auto r = BoundedObject::read(R"({"a":"x\ud800","b":[1,{"c":true}]})", 64 << 10, 8);
  ASSERT_TRUE(r.ok()) << r.message();
  const boost::json::value* a = member(r.value()->object(), "a");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->as_string(), "x\xEF\xBF\xBD");
  EXPECT_EQ(member(r.value()->object(), "missing"), nullptr);
}

}  // namespace

}  // namespace json
