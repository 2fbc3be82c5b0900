// Hexadecimal digits, read and written in one place: URL escapes, IPv6
// groups and JSON \u escapes are read with hexValue; the token, rule names
// and JSON escapes are written with appendHex.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

inline constexpr std::string_view kHexDigits = "0123456789abcdef";

// The value of one hexadecimal digit in either letter case, or -1.
constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Appends `byte` as two lower-case hexadecimal digits, high half first.
inline void appendHex(std::string& out, uint8_t byte) {
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}
