/*
 * Both directions make one pass by code point: the helpers of utf8 handle the bytes, the surrogate
 * arithmetic is done here, and bad input is replaced instead of reported.
 */
#include "base/utf16.h"

#include "base/utf8.h"

std::u16string utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    const int len = utf8::decode(s, i, &cp);
    if (len == 0) cp = 0xFFFD;  // one byte that is not well-formed
    i += len == 0 ? 1 : len;
    if (cp >= 0x10000) {
      // U+1F512 leaves 0xF512 here, whose upper ten bits give 0xD83D and lower ten 0xDD12.
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate
    }
    // Surrogates must be gone by now, because append() would encode them unchecked.
    utf8::append(out, cp);
  }
  return out;
}
