#include "text/ip.h"

#include <algorithm>
#include <cstddef>

#include "base/hex.h"

namespace text {

namespace {

// An IPv4 network as its first address and prefix length.
struct Net4 {
  uint32_t base;
  int bits;
};

// An IPv6 network: the leading bytes of its first address and prefix length.
struct Net6 {
  std::array<uint8_t, 2> lead;
  int bits;  // at most 16
};

// IPv4 (and IPv4-mapped) addresses that do not lead to the public internet.
// Link-local multicast 224.0.0.0/24 lies inside multicast.
constexpr Net4 kNotPublic4[] = {
    {0x7F000000, 8},   // loopback 127.0.0.0/8
    {0x0A000000, 8},   // private 10.0.0.0/8
    {0xAC100000, 12},  // private 172.16.0.0/12
    {0xC0A80000, 16},  // private 192.168.0.0/16
    {0x00000000, 32},  // unspecified 0.0.0.0
    {0xE0000000, 4},   // multicast 224.0.0.0/4
    {0xA9FE0000, 16},  // link-local unicast 169.254.0.0/16
};

// The shared address space of carrier-grade NAT (RFC 6598): not public
// either, tested for IPv4 only.
constexpr Net4 kSharedAddressSpace = {0x64400000, 10};  // 100.64.0.0/10

// IPv6 prefixes that do not lead to the public internet. The link-local and
// interface-local multicast scopes (ffX2::/16, ffX1::/16) lie inside
// ff00::/8. The single addresses :: and ::1 are tested apart.
constexpr Net6 kNotPublic6[] = {
    {{0xFC, 0x00}, 7},   // unique local fc00::/7
    {{0xFF, 0x00}, 8},   // multicast ff00::/8
    {{0xFE, 0x80}, 10},  // link-local unicast fe80::/10
};

bool inNet(uint32_t addr, Net4 net) {
  const uint32_t mask = net.bits == 0 ? 0 : ~uint32_t{0} << (32 - net.bits);
  return (addr & mask) == net.base;
}

bool inNet(const IPAddress& a, Net6 net) {
  const uint16_t lead = static_cast<uint16_t>(a[0] << 8 | a[1]);
  const uint16_t base = static_cast<uint16_t>(net.lead[0] << 8 | net.lead[1]);
  const uint16_t mask = static_cast<uint16_t>(0xFFFF << (16 - net.bits));
  return (lead & mask) == base;
}

// Exactly four decimal parts 0-255 separated by dots, without leading zeros.
bool parseIPv4(std::string_view s, uint8_t* out) {
  size_t i = 0;
  for (int part = 0; part < 4; ++part) {
    if (part > 0) {
      if (i >= s.size() || s[i] != '.') return false;
      ++i;
    }
    const size_t start = i;
    int value = 0;
    while (i < s.size() && i - start < 3 && s[i] >= '0' && s[i] <= '9') {
      value = value * 10 + (s[i] - '0');
      ++i;
    }
    const size_t len = i - start;
    if (len == 0 || value > 255 || (len > 1 && s[start] == '0')) return false;
    out[part] = static_cast<uint8_t>(value);
  }
  return i == s.size();
}

bool parseIPv6(std::string_view s, IPAddress& out) {
  out.fill(0);
  int n = 0;          // bytes filled so far
  int ellipsis = -1;  // where "::" stood, in bytes
  size_t i = 0;
  if (s.size() >= 2 && s[0] == ':' && s[1] == ':') {
    ellipsis = 0;
    i = 2;
  }
  while (i < s.size()) {
    if (n == 16) return false;
    const size_t start = i;
    uint32_t group = 0;
    while (i < s.size() && i - start < 4 && hexValue(s[i]) >= 0) {
      group = group << 4 | hexValue(s[i]);
      ++i;
    }
    if (i < s.size() && s[i] == '.') {  // dotted IPv4 as the last 32 bits
      if (n > 12 || !parseIPv4(s.substr(start), &out[n])) return false;
      n += 4;
      break;
    }
    if (i == start) return false;
    out[n++] = static_cast<uint8_t>(group >> 8);
    out[n++] = static_cast<uint8_t>(group);
    if (i == s.size()) break;
    if (s[i] != ':') return false;
    ++i;
    if (i < s.size() && s[i] == ':') {
      if (ellipsis >= 0) return false;
      ellipsis = n;
      ++i;
    } else if (i == s.size()) {
      return false;  // a single trailing colon
    }
  }
  if (n == 16) return ellipsis < 0;  // "::" stands for at least one group
  if (ellipsis < 0) return false;
  // Move what followed "::" to the end; the gap stays zero.
  const int tail = n - ellipsis;
  std::copy_backward(out.begin() + ellipsis, out.begin() + n, out.end());
  std::fill(out.begin() + ellipsis, out.end() - tail, 0);
  return true;
}

bool isV4Mapped(const IPAddress& a) {
  const bool zeroHead = std::all_of(a.begin(), a.begin() + 10, [](uint8_t b) { return b == 0; });
  return zeroHead && a[10] == 0xFF && a[11] == 0xFF;
}

bool isPublicV4(uint32_t addr) {
  for (const Net4& net : kNotPublic4) {
    if (inNet(addr, net)) return false;
  }
  return !inNet(addr, kSharedAddressSpace);
}

bool isPublicV6(const IPAddress& a) {
  const bool zeroHead = std::all_of(a.begin(), a.end() - 1, [](uint8_t b) { return b == 0; });
  if (zeroHead && (a[15] == 0 || a[15] == 1)) return false;  // :: and ::1
  for (const Net6& net : kNotPublic6) {
    if (inNet(a, net)) return false;
  }
  return true;
}

}  // namespace

std::optional<IPAddress> parseIP(std::string_view s) {
  IPAddress a{};
  if (s.find(':') == std::string_view::npos) {
    a[10] = a[11] = 0xFF;
    if (!parseIPv4(s, &a[12])) return std::nullopt;
    return a;
  }
  if (!parseIPv6(s, a)) return std::nullopt;
  return a;
}

bool isPublicIP(std::string_view s) {
  s = s.substr(0, s.find('%'));
  const std::optional<IPAddress> a = parseIP(s);
  if (!a) return false;
  if (isV4Mapped(*a)) {
    const uint32_t v4 =
        uint32_t{(*a)[12]} << 24 | uint32_t{(*a)[13]} << 16 | uint32_t{(*a)[14]} << 8 | (*a)[15];
    return isPublicV4(v4);
  }
  return isPublicV6(*a);
}

}  // namespace text
