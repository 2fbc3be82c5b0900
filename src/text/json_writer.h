// The reply form of the API, written byte-exact: compact, members of tables
// in ascending byte order of their keys, records in declared order, "<", ">",
// "&", U+2028 and U+2029 escaped, invalid UTF-8 as \ufffd, other non-ASCII
// characters as they are.
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace json {

// Appends `s` as a JSON string literal, quotes included.
void appendString(std::string& out, std::string_view s);
void appendBool(std::string& out, bool b);
void appendInt(std::string& out, int64_t n);

// An already encoded JSON value.
struct Encoded {
  std::string text;
};

Encoded str(std::string_view s);
Encoded boolean(bool b);

// One value appended to `out`, by its type: a text as a string literal (a
// `const char*` too, never as a boolean), a boolean, an integer in decimal,
// an Encoded value as it is.
void appendValue(std::string& out, std::string_view text);
void appendValue(std::string& out, const char* text);
void appendValue(std::string& out, bool b);
void appendValue(std::string& out, const Encoded& value);
template <std::integral T>  // a bool takes the overload above
void appendValue(std::string& out, T n) {
  out += std::to_string(n);
}

class Array;

// A JSON object written straight into `out`: `{` when it begins, its members
// in the order they are added, `}` when it ends. One member per line:
//
//   json::Object(out).add("remote", conn.Remote).add("port", conn.Port);
//
// A member whose value is an object or array of its own takes `object(key)`
// or `array(key)`, which must end before the next member is added; any
// other value can be written into `member(key)`.
class Object {
 public:
  explicit Object(std::string& out);
  ~Object();
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  template <typename T>
  Object& add(std::string_view key, const T& value) {
    appendValue(member(key), value);
    return *this;
  }

  // Writes the key; the caller appends the member's value to the result.
  std::string& member(std::string_view key);
  Object object(std::string_view key);
  Array array(std::string_view key);

 private:
  std::string& out_;
  bool empty_ = true;
};

// A JSON array written straight into `out`, like Object: `[`, the items in
// the order they are added, `]` when it ends.
class Array {
 public:
  explicit Array(std::string& out);
  ~Array();
  Array(const Array&) = delete;
  Array& operator=(const Array&) = delete;

  template <typename T>
  Array& add(const T& value) {
    appendValue(item(), value);
    return *this;
  }

  // Starts the next item; the caller appends its value to the result.
  std::string& item();
  Object object();
  Array array();

 private:
  std::string& out_;
  bool empty_ = true;
};

// A table from keys to values; std::map keeps the keys in ascending byte
// order, which is the order the reply form asks for.
using Table = std::map<std::string, Encoded>;

std::string encode(const Table& table);

}  // namespace json
