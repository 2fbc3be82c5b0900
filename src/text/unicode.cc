#include "text/unicode.h"

#include <cstddef>
#include <cstdint>

#include "base/utf8.h"

namespace text {

namespace {

struct CaseMapping {
  uint32_t from;
  uint32_t to;
};

#include "text/unicode_tables.inc"

// The ASCII fast paths below map A-Z to a-z without the tables; that is only
// right while both tables begin with exactly those 26 entries and hold no
// other ASCII code point.
template <size_t N>
constexpr bool asciiPrefixIsAZ(const CaseMapping (&table)[N]) {
  for (uint32_t k = 0; k < 26; ++k) {
    if (table[k].from != 'A' + k || table[k].to != 'a' + k) return false;
  }
  return table[26].from >= 0x80;
}
static_assert(asciiPrefixIsAZ(kLowerTable));
static_assert(asciiPrefixIsAZ(kFoldTable));

// Marks a byte that is not part of valid UTF-8; never equal to a code point.
constexpr uint32_t kInvalidByte = 0x110000;

inline unsigned char asciiLower(unsigned char c) {
  return (c >= 'A' && c <= 'Z') ? c + ('a' - 'A') : c;
}

template <size_t N>
uint32_t lookup(const CaseMapping (&table)[N], uint32_t cp) {
  if (cp > table[N - 1].from) return cp;
  size_t lo = 0, hi = N;
  while (lo < hi) {
    const size_t mid = lo + (hi - lo) / 2;
    if (table[mid].from < cp) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return (lo < N && table[lo].from == cp) ? table[lo].to : cp;
}

template <size_t N>
std::string mapText(std::string_view s, const CaseMapping (&table)[N]) {
  size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80 || (c >= 'A' && c <= 'Z')) break;
    ++i;
  }
  std::string out(s.substr(0, i));
  if (i == s.size()) return out;
  out.reserve(s.size() + 8);
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      out += static_cast<char>(asciiLower(c));
      ++i;
      continue;
    }
    char32_t cp;
    const int len = utf8::decode(s, i, &cp);
    if (len == 0) {
      out += s[i++];
      continue;
    }
    const uint32_t mapped = lookup(table, cp);
    if (mapped == cp) {
      out.append(s.substr(i, len));
    } else {
      utf8::append(out, mapped);
    }
    i += len;
  }
  return out;
}

// The folded code point at s[*i], or kInvalidByte plus the byte value for a
// byte that is not valid UTF-8; advances *i past it.
uint32_t nextFolded(std::string_view s, size_t* i) {
  char32_t cp;
  const int len = utf8::decode(s, *i, &cp);
  if (len == 0) return kInvalidByte + static_cast<unsigned char>(s[(*i)++]);
  *i += len;
  return lookup(kFoldTable, cp);
}

}  // namespace

std::string toLowerSimple(std::string_view utf8) { return mapText(utf8, kLowerTable); }

std::string caseFoldSimple(std::string_view utf8) { return mapText(utf8, kFoldTable); }

bool equalFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ca = static_cast<unsigned char>(a[i]);
    const auto cb = static_cast<unsigned char>(b[j]);
    if (ca < 0x80 && cb < 0x80) {
      if (asciiLower(ca) != asciiLower(cb)) return false;
      ++i;
      ++j;
      continue;
    }
    if (nextFolded(a, &i) != nextFolded(b, &j)) return false;
  }
  return i == a.size() && j == b.size();
}

}  // namespace text
