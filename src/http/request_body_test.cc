// Decoding request bodies: inputs found while fuzzing (fuzz/), kept as
// regressions.
#include "http/request_body.h"

#include <gtest/gtest.h>

#include <string>

namespace http {

namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Unknown members are ignored however deeply they nest: a body is refused
// for its syntax, its kind or a member's type, never for the depth of valid
// JSON within the kept bytes.
TEST(RequestBodyFuzzTest, DeeplyNestedUnknownMemberIsIgnored) {
  for (int depth : {32, 100, 1000}) {
    Request r;
    r.method = "POST";
    r.body = "{\"path\":\"C:\\\\a.exe\",\"x\":" + nested(depth) + "}";
    auto body = decodeBody(r, {"path"});
    ASSERT_TRUE(body.ok()) << "depth " << depth << ": " << body.message();
    EXPECT_EQ(body.value()["path"], "C:\\a.exe") << "depth " << depth;
  }
}

// Nesting that would exhaust the request thread's stack in the parser's
// recursion (found by fuzzing: 11,966 levels) is refused, not followed.
TEST(RequestBodyFuzzTest, AbsurdNestingIsRefusedNotFollowed) {
  Request r;
  r.method = "POST";
  r.body = "{\"path\":\"C:\\\\a.exe\",\"x\":" + nested(30000) + "}";
  EXPECT_FALSE(decodeBody(r, {"path"}).ok());
}

TEST(RequestBodyTest, BodiesWithLoneSurrogatesAreDecoded) {
  Request r;
  r.body = R"({"path":"C:\\a\ud800.exe","other":"\udc00"})";
  auto body = decodeBody(r, {"path"});
  ASSERT_TRUE(body.ok()) << body.message();
  EXPECT_EQ(body.value().at("path"), "C:\\a\xEF\xBF\xBD.exe");
}

}  // namespace

}  // namespace http
