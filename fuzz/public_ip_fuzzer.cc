// isPublicIP and parseIP on arbitrary text, against two independent
// references: the C library's inet_pton for what parses (it accepts exactly
// the dotted-decimal and IPv6 text forms, without zones), and the table of
// non-public ranges written out here on the 16 bytes.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "fuzz_support.h"
#include "text/ip.h"

namespace {

std::optional<text::IPAddress> referenceParse(const std::string& s) {
  if (s.find('\0') != std::string::npos) return std::nullopt;
  text::IPAddress a{};
  if (s.find(':') == std::string::npos) {
    a[10] = a[11] = 0xFF;
    if (inet_pton(AF_INET, s.c_str(), &a[12]) != 1) return std::nullopt;
    return a;
  }
  if (inet_pton(AF_INET6, s.c_str(), a.data()) != 1) return std::nullopt;
  return a;
}

bool referencePublic(const text::IPAddress& a) {
  bool mapped = a[10] == 0xFF && a[11] == 0xFF;
  for (int i = 0; i < 10; ++i) mapped = mapped && a[i] == 0;
  if (mapped) {
    const uint8_t b0 = a[12], b1 = a[13];
    if (b0 == 127 || b0 == 10) return false;                           // loopback, private
    if (b0 == 172 && b1 >= 16 && b1 <= 31) return false;               // private
    if (b0 == 192 && b1 == 168) return false;                          // private
    if (b0 == 0 && b1 == 0 && a[14] == 0 && a[15] == 0) return false;  // unspecified
    if (b0 >= 224 && b0 <= 239) return false;                          // multicast
    if (b0 == 169 && b1 == 254) return false;                          // link-local
    if (b0 == 100 && b1 >= 64 && b1 <= 127) return false;              // shared address space
    return true;
  }
  bool zeroHead = true;
  for (int i = 0; i < 15; ++i) zeroHead = zeroHead && a[i] == 0;
  if (zeroHead && a[15] <= 1) return false;                 // :: and ::1
  if ((a[0] & 0xFE) == 0xFC) return false;                  // fc00::/7
  if (a[0] == 0xFF) return false;                           // ff00::/8
  // The mask keeps the top two bits of the second byte, so fe80 to febf match and fec0 does not.
  if (a[0] == 0xFE && (a[1] & 0xC0) == 0x80) return false;  // fe80::/10
  return true;
}

// The full, uncompressed IPv6 text of `a`.
std::string fullText(const text::IPAddress& a) {
  std::string out;
  char group[8];
  for (int i = 0; i < 16; i += 2) {
    std::snprintf(group, sizeof group, i ? ":%x" : "%x", a[i] << 8 | a[i + 1]);
    out += group;
  }
  return out;
}

std::string hexBytes(const text::IPAddress& a) {
  std::string out;
  char b[4];
  for (uint8_t x : a) {
    std::snprintf(b, sizeof b, "%02x", x);
    out += b;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string s(reinterpret_cast<const char*>(data), size);
  const std::optional<text::IPAddress> got = text::parseIP(s);
  const std::optional<text::IPAddress> want = referenceParse(s);
  fuzz::check(
      got.has_value() == want.has_value(),
      got ? "parseIP accepts what inet_pton refuses" : "parseIP refuses what inet_pton accepts", s);
  if (got) {
    // Reads *want whenever got holds a value, which relies on the check above not returning when
    // only one side parsed.
    fuzz::check(*got == *want, "parseIP and inet_pton disagree on the bytes",
                s + " -> " + hexBytes(*got) + " vs " + hexBytes(*want));
    // Round trip through the uncompressed form.
    const std::optional<text::IPAddress> again = text::parseIP(fullText(*got));
    fuzz::check(again && *again == *got, "parseIP does not read back its own address",
                fullText(*got));
  }

  // Without a '%' find gives npos and substr keeps the whole text. "fe80::1%eth0" becomes
  // "fe80::1", which the reference can parse although it refuses zones.
  const std::string unzoned = s.substr(0, s.find('%'));
  const bool pub = text::isPublicIP(s);
  fuzz::check(pub == text::isPublicIP(unzoned), "the zone changed the answer", s);
  const std::optional<text::IPAddress> addr = referenceParse(unzoned);
  // Text that does not parse leaves addr empty, so the expected answer is then "not public".
  fuzz::check(pub == (addr && referencePublic(*addr)), "isPublicIP disagrees with the range table",
              s);
  if (addr) {
    fuzz::check(pub == text::isPublicIP(fullText(*addr)), "the text form changed the answer", s);
  }
  return 0;
}
