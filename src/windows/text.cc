#include "windows/text.h"

#include <array>

namespace windows {

namespace {

// The Unicode white-space characters, UTF-8 encoded. Each begins with a byte
// that cannot continue another sequence, so matching them byte-wise, at any
// position and from either end, agrees with a decoding reading of the text.
// clang-format off
constexpr std::array<std::string_view, 25> kSpaces = {
    "\t", "\n", "\v", "\f", "\r", " ",
    "\xC2\x85",      // next line
    "\xC2\xA0",      // no-break space
    "\xE1\x9A\x80",  // ogham space mark
    "\xE2\x80\x80", "\xE2\x80\x81", "\xE2\x80\x82", "\xE2\x80\x83", "\xE2\x80\x84",  // en quad ..
    "\xE2\x80\x85", "\xE2\x80\x86", "\xE2\x80\x87", "\xE2\x80\x88", "\xE2\x80\x89",
    "\xE2\x80\x8A",                  // .. hair space
    "\xE2\x80\xA8", "\xE2\x80\xA9",  // line, paragraph separator
    "\xE2\x80\xAF",                  // narrow no-break space
    "\xE2\x81\x9F",                  // medium mathematical space
    "\xE3\x80\x80",                  // ideographic space
};
// clang-format on

size_t spaceBefore(std::string_view s) {
  for (std::string_view sp : kSpaces) {
    if (s.ends_with(sp)) return sp.size();
  }
  return 0;
}

}  // namespace

size_t spaceAt(std::string_view s) {
  for (std::string_view sp : kSpaces) {
    if (s.starts_with(sp)) return sp.size();
  }
  return 0;
}

std::string_view trimSpace(std::string_view s) {
  while (size_t n = spaceAt(s)) s.remove_prefix(n);
  while (size_t n = spaceBefore(s)) s.remove_suffix(n);
  return s;
}

std::string_view withoutByteOrderMark(std::string_view s) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  if (s.starts_with(kBom)) s.remove_prefix(kBom.size());
  return s;
}

std::string collapseSpace(std::string_view s) {
  std::string out;
  bool pendingBlank = false;
  for (size_t i = 0; i < s.size();) {
    if (size_t n = spaceAt(s.substr(i))) {
      pendingBlank = !out.empty();
      i += n;
      continue;
    }
    if (pendingBlank) out += ' ';
    pendingBlank = false;
    out += s[i++];
  }
  return out;
}

std::string cutBytes(std::string_view s, size_t limit) {
  if (s.size() <= limit) return std::string(s);
  std::string out(s.substr(0, limit));
  out += " \xE2\x80\xA6";
  return out;
}

}  // namespace windows
