// Inputs found while fuzzing the list decoding (fuzz/), kept as regressions.
#include <gtest/gtest.h>

#include <string>

#include "windows/powershell.h"

namespace platform {
namespace {

std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Members a record lacks are ignored however deeply they nest, in a list and
// as a single object alike.
TEST(ParseListFuzzTest, DeeplyNestedUnknownMemberIsIgnored) {
  for (int depth : {31, 100, 1000}) {
    const std::string record = "{\"name\":\"TQ-Brandmauerposten - a\",\"x\":" + nested(depth) + "}";
    for (const std::string& text : {"[" + record + "]", record}) {
      auto rules = parseList<Rule>(text);
      ASSERT_TRUE(rules.ok()) << "depth " << depth << ": " << rules.message();
      ASSERT_EQ(rules.value().size(), 1u);
      EXPECT_EQ(rules.value()[0].Name, "TQ-Brandmauerposten - a");
    }
  }
}

// Nesting deep enough to exhaust a thread's stack in the parser's recursion
// (found by fuzzing) is refused as a decoding failure.
TEST(ParseListFuzzTest, AbsurdNestingIsRefusedNotFollowed) {
  auto rules = parseList<Rule>("[{\"x\":" + nested(100000) + "}]");
  EXPECT_FALSE(rules.ok());
}

}  // namespace
}  // namespace platform
