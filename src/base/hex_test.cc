/*
 * Checks reading single hexadecimal digits and writing bytes as digit pairs.
 */
#include "base/hex.h"

#include <gtest/gtest.h>

namespace {

// The -1 cases include the direct neighbours of the digit and letter ranges, and bytes above 0x7F:
// 0xB0 is '0' with its top bit set.
TEST(HexTest, ValueOfADigitInEitherCase) {
  const struct {
    char c;
    int value;
  } cases[] = {
      {'0', 0},  {'9', 9},  {'a', 10}, {'f', 15}, {'A', 10}, {'F', 15},  {'/', -1},    {':', -1},
      {'@', -1}, {'G', -1}, {'`', -1}, {'g', -1}, {' ', -1}, {'\0', -1}, {'\xff', -1}, {'\xb0', -1},
  };
  for (const auto& c : cases) EXPECT_EQ(hexValue(c.c), c.value) << int(c.c);
}

TEST(HexTest, AppendsTwoLowerCaseDigitsHighHalfFirst) {
  const struct {
    uint8_t byte;
    const char* digits;
  } cases[] = {{0x00, "00"}, {0x0F, "0f"}, {0xA0, "a0"}, {0x9A, "9a"}, {0xFF, "ff"}};
  std::string out = "x";
  for (const auto& c : cases) {
    std::string one;
    appendHex(one, c.byte);
    EXPECT_EQ(one, c.digits);
    // Collects all pairs behind the "x", which shows that existing text is kept.
    appendHex(out, c.byte);
  }
  EXPECT_EQ(out, "x000fa09aff");
}

}  // namespace
