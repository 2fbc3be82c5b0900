// The system's random source and SHA-1.
#include "os/crypto.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(RandomTest, FillsTheBuffer) {
  uint8_t a[32] = {}, b[32] = {};
  ASSERT_TRUE(os::randomBytes(a, sizeof a).ok());
  ASSERT_TRUE(os::randomBytes(b, sizeof b).ok());
  // Both buffers start as zeros, so a source that reports success without writing would leave them
  // equal and fail here. Two real 32-byte draws coincide with a chance of only 2^-256.
  EXPECT_NE(std::string(a, a + 32), std::string(b, b + 32));
}

TEST(Sha1Test, KnownDigest) {
  // FIPS 180's example for "abc".
  const auto d = os::sha1("abc");
  const uint8_t want[20] = {0xa9, 0x99, 0x3e, 0x36, 0x47, 0x06, 0x81, 0x6a, 0xba, 0x3e,
                            0x25, 0x71, 0x78, 0x50, 0xc2, 0x6c, 0x9c, 0xd0, 0xd8, 0x9d};
  ASSERT_EQ(d.size(), 20u);
  EXPECT_TRUE(std::equal(want, want + 20, d.begin()));
}

}  // namespace
