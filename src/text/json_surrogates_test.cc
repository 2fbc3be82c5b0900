#include "text/json_surrogates.h"

#include <gtest/gtest.h>

namespace json {

namespace {

TEST(JsonSurrogatesTest, RewritesOnlyEscapedSurrogatesWithoutPartner) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {R"({"a":"\ud800"})", R"({"a":"\ufffd"})"},
      {R"(["\uDC00\uD800x"])", R"(["\ufffd\ufffdx"])"},              // wrong order: both alone
      {R"(["\ud800\u0041"])", R"(["\ufffd\u0041"])"},                // partner missing
      {R"(["\\\udfff"])", R"(["\\\ufffd"])"},                        // after an escaped backslash
      {R"(["\ud83d\ude00 \u00e4"])", R"(["\ud83d\ude00 \u00e4"])"},  // a pair, no surrogate
      {R"(["\\ud800"])", R"(["\\ud800"])"},                          // a backslash, then text
      {R"(["\ud8)", R"(["\ud8)"},  // cut short: left to the parser
      {R"(["x\ud800)", R"(["x\ufffd)"},
  };
  for (const auto& c : cases) {
    std::string storage;
    EXPECT_EQ(mendLoneSurrogates(c.in, storage), c.want) << c.in;
  }
}

}  // namespace

}  // namespace json
