/*
 * Builds JSON text by appending to a string. String input goes through appendString, which handles
 * ASCII itself and asks validSequence about every other byte, so that what it appends is valid
 * UTF-8 whatever comes in. encode() escapes only the keys and joins them with values that were
 * encoded before, in the order of the map.
 */
#include "core/json_writer.h"

namespace json {
namespace {

const char kHex[] = "0123456789abcdef";

void appendEscape(std::string& out, uint32_t unit) {
  out += "\\u";
  out += kHex[(unit >> 12) & 0xF];
  out += kHex[(unit >> 8) & 0xF];
  out += kHex[(unit >> 4) & 0xF];
  out += kHex[unit & 0xF];
}

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the bytes
// there are not valid UTF-8 (overlong forms and surrogates included).
size_t validSequence(std::string_view s, size_t i) {
  // Plain char may be signed, and then a byte such as 0xE2 would be negative and miss the ranges
  // below.
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  size_t n;
  uint8_t lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  // C0 and C1 could only start overlong forms, and lead bytes from F5 on lie beyond U+10FFFF. The
  // narrowed second-byte ranges below shut out the rest: E0 80 and F0 80 are overlong, ED A0
  // starts a surrogate, F4 90 is too high.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must come before the continuation bytes are read, as a sequence may be cut off at the end of
  // the input.
  if (i + n > s.size()) return 0;
  if (b(i + 1) < lo || b(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  return n;
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    const uint8_t c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<': case '>': case '&': appendEscape(out, c); break;
        default:
          if (c < 0x20) {
            appendEscape(out, c);
          } else {
            out += static_cast<char>(c);
          }
      }
      ++i;
      continue;
    }
    const size_t n = validSequence(s, i);
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    // U+2028 and U+2029 are E2 80 A8 / E2 80 A9.
    if (n == 3 && c == 0xE2 && static_cast<uint8_t>(s[i + 1]) == 0x80 &&
        (static_cast<uint8_t>(s[i + 2]) & 0xFE) == 0xA8) {
      appendEscape(out, 0x2028 + (static_cast<uint8_t>(s[i + 2]) - 0xA8));
    } else {
      out.append(s.substr(i, n));
    }
    i += n;
  }
  out += '"';
}

void appendBool(std::string& out, bool b) { out += b ? "true" : "false"; }

void appendInt(std::string& out, int64_t n) { out += std::to_string(n); }

Encoded str(std::string_view s) {
  Encoded e;
  appendString(e.text, s);
  return e;
}

Encoded boolean(bool b) { return Encoded{b ? "true" : "false"}; }

std::string encode(const Table& table) {
  std::string out = "{";
  bool first = true;
  for (const auto& [key, value] : table) {
    if (!first) out += ',';
    first = false;
    appendString(out, key);
    out += ':';
    // Goes in unescaped, so it must already be one complete JSON value.
    out += value.text;
  }
  out += '}';
  return out;
}

}  // namespace json
