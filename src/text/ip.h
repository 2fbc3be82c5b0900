// The public-address filter of the connection inventory: which remote
// addresses of the connection scan lead to the public internet.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace text {

// An address in its 16-byte IPv6 form; IPv4 is held as ::ffff:a.b.c.d.
using IPAddress = std::array<uint8_t, 16>;

// Parses an IPv4 address in dotted decimal (four parts 0-255, no leading
// zeros, nothing else) or an IPv6 address in text form (groups of one to
// four hex digits, at most one "::", optionally a dotted IPv4 address as the
// last 32 bits). No zone, no brackets, no blanks. Nothing when `s` is neither.
std::optional<IPAddress> parseIP(std::string_view s);

// Whether a connection to `s` leads to the public internet. A zone suffix
// ("%..." ) is cut first. False for text that is no address, and for
// loopback, private, unspecified, multicast and link-local addresses and the
// shared address space 100.64.0.0/10. Never fails; takes no lock.
bool isPublicIP(std::string_view s);

}  // namespace text
