// ASCII letter case: A to Z count as a to z, every other byte only as
// itself. For names that fold ASCII letters only: HTTP header names, the
// names of environment variables, the firewall's name wildcard. Text in
// general is compared under Unicode case folding (text/unicode.h).
#pragma once

#include <cstddef>
#include <string_view>

constexpr char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? char(c + ('a' - 'A')) : c; }

// Whether `a` and `b` are equal with A to Z folded to a to z.
constexpr bool equalAsciiFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (asciiLower(a[i]) != asciiLower(b[i])) return false;
  }
  return true;
}

// Whether `s` begins with `prefix`, with A to Z folded to a to z.
constexpr bool startsWithAsciiFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalAsciiFold(s.substr(0, prefix.size()), prefix);
}
