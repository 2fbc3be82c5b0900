/*
 * Appends JSON text piece by piece to a string the caller owns. Object and Array write their
 * opening bracket on construction and the closing one on destruction, so the lifetimes of these
 * objects decide where brackets land. In between, member() and item() set the commas, and keys and
 * texts pass through appendString.
 */
#include "text/json_writer.h"

#include "base/hex.h"
#include "base/utf8.h"

namespace json {
namespace {

// Takes one 16-bit unit, as higher bits would be lost: 0x2028 is written as the bytes 0x20 and
// 0x28, '<' as 0x00 and 0x3C.
void appendEscape(std::string& out, uint32_t unit) {
  out += "\\u";
  appendHex(out, static_cast<uint8_t>(unit >> 8));
  appendHex(out, static_cast<uint8_t>(unit));
}

// Printable ASCII that the reply form writes as it is.
bool standsForItself(uint8_t c) {
  return c >= 0x20 && c < 0x80 && c != '"' && c != '\\' && c != '<' && c != '>' && c != '&';
}

}  // namespace

void appendString(std::string& out, std::string_view s) {
  out += '"';
  for (size_t i = 0; i < s.size();) {
    // A run of characters that stand for themselves goes in at once.
    const size_t run = i;
    while (i < s.size() && standsForItself(static_cast<uint8_t>(s[i]))) ++i;
    out.append(s.substr(run, i - run));
    if (i == s.size()) break;
    const uint8_t c = static_cast<uint8_t>(s[i]);
    if (c < 0x80) {
      switch (c) {
        // clang-format off
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '<': case '>': case '&': appendEscape(out, c); break;
        // clang-format on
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
    char32_t cp;
    const int n = utf8::decode(s, i, &cp);
    // An undecodable sequence costs one byte at a time, so a cut "\xe2\x80" yields two replacement
    // escapes and decoding resumes at the very next byte.
    if (n == 0) {
      out += "\\ufffd";
      ++i;
      continue;
    }
    if (cp == 0x2028 || cp == 0x2029) {
      appendEscape(out, cp);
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

void appendValue(std::string& out, std::string_view text) { appendString(out, text); }

// Without this overload a `const char*` would pick the bool one, because pointer to bool is a
// standard conversion and is preferred to the user-defined one to string_view.
void appendValue(std::string& out, const char* text) { appendString(out, text); }

void appendValue(std::string& out, bool b) { appendBool(out, b); }

void appendValue(std::string& out, const Encoded& value) { out += value.text; }

Object::Object(std::string& out) : out_(out) { out_ += '{'; }

Object::~Object() { out_ += '}'; }

std::string& Object::member(std::string_view key) {
  // The comma goes before a member, not after it, so the destructor has none to take back.
  if (!empty_) out_ += ',';
  empty_ = false;
  appendString(out_, key);
  out_ += ':';
  return out_;
}

// The result is constructed directly in the caller's variable, with no copy or move, so one pair
// of braces is written. Dropping the result ends it at once and leaves `{}`.
Object Object::object(std::string_view key) { return Object(member(key)); }

Array Object::array(std::string_view key) { return Array(member(key)); }

Array::Array(std::string& out) : out_(out) { out_ += '['; }

Array::~Array() { out_ += ']'; }

std::string& Array::item() {
  if (!empty_) out_ += ',';
  empty_ = false;
  return out_;
}

Object Array::object() { return Object(item()); }

Array Array::array() { return Array(item()); }

std::string encode(const Table& table) {
  std::string out;
  {
    // The inner block ends `object` before the return; otherwise the closing brace would come too
    // late for the returned text.
    Object object(out);
    for (const auto& [key, value] : table) object.add(key, value);
  }
  return out;
}

}  // namespace json
