/*
 * Feeds tables of address text to isPublicIP and parseIP and compares the verdict, or the sixteen
 * bytes, with what the row expects. The tables share no state, so a new case is just one more row.
 * A failed check prints the text of its row.
 */
#include "text/ip.h"

#include <gtest/gtest.h>

#include <string>

namespace text {

namespace {

// A false row does not tell unparsable text from an address in a range that is not public, since
// isPublicIP answers false to both. The parser's own refusals are pinned down by the Rejected
// test.
struct PublicCase {
  const char* address;
  bool isPublic;
};

const PublicCase kPublicCases[] = {
    // Public.
    {"8.8.8.8", true},
    {"2a00:1450:4001::1", true},
    {"::ffff:8.8.8.8", true},
    {"2a00:1450:4001::1%7", true},
    // Not parsable.
    {"", false},
    {"1.2.3", false},
    {"1.2.3.4.5", false},
    {"010.0.0.1", false},
    {"8.8.08.8", false},
    {"256.1.1.1", false},
    {"8.8.8.8 ", false},
    {" 8.8.8.8", false},
    {"dns.google", false},
    {"%12", false},
    {"[2a00:1450:4001::1]", false},
    {"2a00:1450:4001::1:443:", false},
    // Zone cut at the first percent sign.
    {"fe80::1%12", false},
    {"8.8.8.8%eth0%x", true},
    // Loopback.
    {"127.0.0.1", false},
    {"127.255.0.9", false},
    {"::1", false},
    {"::ffff:127.0.0.1", false},
    {"::2", true},
    // Private and unique local.
    {"10.1.2.3", false},
    {"172.16.0.1", false},
    {"172.31.255.255", false},
    {"192.168.1.1", false},
    {"fd00::1", false},
    {"fc00::1", false},
    {"::ffff:192.168.0.1", false},
    {"172.15.255.255", true},
    {"172.32.0.0", true},
    {"192.169.0.1", true},
    {"fe00::1", true},
    // Unspecified.
    {"0.0.0.0", false},
    {"::", false},
    {"0.0.0.1", true},
    // Multicast and its scopes.
    {"224.0.0.1", false},
    {"239.255.255.250", false},
    {"ff02::1", false},
    {"ff05::2", false},
    {"ff01::1", false},
    {"FF0E::1", false},
    {"255.255.255.255", true},
    {"240.0.0.1", true},
    // Link-local.
    {"169.254.10.20", false},
    {"fe80::abcd", false},
    {"febf::1", false},
    {"fec0::1", true},
    // Shared address space, IPv4 and IPv4-mapped only.
    {"100.64.0.0", false},
    {"100.100.100.100", false},
    {"100.127.255.255", false},
    {"::ffff:100.64.0.1", false},
    {"100.63.255.255", true},
    {"100.128.0.0", true},
    // IPv6 forms that embed IPv4 otherwise are judged as IPv6.
    {"64:ff9b::a00:1", true},
    {"::10.0.0.1", true},
    {"2002:a00:1::1", true},
    // Special ranges that count as public.
    {"192.0.2.1", true},
    {"198.18.0.1", true},
    {"2001:db8::1", true},
};

TEST(IsPublicIPTest, Classes) {
  for (const auto& c : kPublicCases) {
    EXPECT_EQ(isPublicIP(c.address), c.isPublic) << '"' << c.address << '"';
  }
}

// The form in which parseIP returns dotted IPv4: ten zero bytes, two of 0xFF, then the four parts
// in reading order.
IPAddress v4Mapped(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, a, b, c, d};
}

// In "1:2::7:8" four bytes stand before the "::" and four after it; the latter move from bytes 4-7
// to 12-15, and bytes 4-11 are left zero.
TEST(ParseIPTest, Accepted) {
  const struct {
    const char* text;
    IPAddress want;
  } cases[] = {
      {"1.2.3.4", v4Mapped(1, 2, 3, 4)},
      {"::ffff:1.2.3.4", v4Mapped(1, 2, 3, 4)},
      {"::FFFF:0102:0304", v4Mapped(1, 2, 3, 4)},
      {"0.0.0.0", v4Mapped(0, 0, 0, 0)},
      {"255.255.255.255", v4Mapped(255, 255, 255, 255)},
      {"::", {}},
      {"::1", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}},
      {"1::", {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"1:2::7:8", {0, 1, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7, 0, 8}},
      {"1:2:3:4:5:6:7:8", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
      {"1:2:3:4:5:6:7::", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 0}},
      {"::2:3:4:5:6:7:8", {0, 0, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0, 8}},
      {"aBcD:ef01::", {0xAB, 0xCD, 0xEF, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"1:2:3:4:5:6:9.8.7.6", {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 9, 8, 7, 6}},
      {"::9.8.7.6", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 8, 7, 6}},
      {"1::9.8.7.6", {0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 9, 8, 7, 6}},
  };
  for (const auto& c : cases) {
    const auto got = parseIP(c.text);
    // Stops the test at a refused text, because dereferencing the empty optional below would be
    // undefined.
    ASSERT_TRUE(got.has_value()) << c.text;
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(ParseIPTest, Rejected) {
  const char* cases[] = {
      "1.2.3.",
      "1..2.3",
      ".1.2.3",
      "1.2.3.4.",
      "1.2.3.-4",
      "1.2.3.0x4",
      "00.1.2.3",
      "1.2.3.1000",
      ":",
      ":::",
      ":1::",
      "1:",
      "::1:",
      "1::2::3",
      "12345::",
      "g::1",
      "1:2:3:4:5:6:7:8:9",
      "1:2:3:4:5:6:7:8::",
      "::1:2:3:4:5:6:7:8",
      "1:2:3:4:5:6:7:1.2.3.4",
      "::1.2.3",
      "::01.2.3.4",
      "::1.2.3.4:5",
      "1.2.3.4::",
      "::ffff:1.2.3.256",
      "fe80::1%1",
      "1::2 ",
  };
  for (const char* text : cases) {
    EXPECT_FALSE(parseIP(text).has_value()) << '"' << text << '"';
  }
}

}  // namespace

}  // namespace text
