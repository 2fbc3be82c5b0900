// The system's random source and SHA-1.
#include <gtest/gtest.h>

#include <algorithm>

#include "os/os.h"

namespace {

TEST(RandomTest, FillsTheBuffer) {
  uint8_t a[32] = {}, b[32] = {};
  ASSERT_TRUE(os::randomBytes(a, sizeof a).ok());
  ASSERT_TRUE(os::randomBytes(b, sizeof b).ok());
  EXPECT_NE(std::string(a, a + 32), std::string(b, b + 32));
}

TEST(Sha1Test, KnownDigest) {
  auto d = os::sha1("abc");
  const uint8_t want[4] = {0xa9, 0x99, 0x3e, 0x36};
  EXPECT_TRUE(std::equal(want, want + 4, d.begin()));
}

}  // namespace
