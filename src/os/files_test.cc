// Paths on the system the tests run on.
#include "os/files.h"

#include <gtest/gtest.h>

namespace {

TEST(JoinPathTest, OneSeparatorBetween) {
  const std::string s(1, os::pathSeparator());
  EXPECT_EQ(os::joinPath("a", "b"), "a" + s + "b");
  EXPECT_EQ(os::joinPath("a" + s + s, s + "b"), "a" + s + "b");
  EXPECT_EQ(os::joinPath("", "b"), "b");
}

}  // namespace
