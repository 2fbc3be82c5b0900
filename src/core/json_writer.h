// The reply form of the API, written byte-exact: compact, members of tables
// in ascending byte order of their keys, records in declared order, "<", ">",
// "&", U+2028 and U+2029 escaped, invalid UTF-8 as \ufffd, other non-ASCII
// characters as they are.
#pragma once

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

// A table from keys to values; std::map keeps the keys in ascending byte
// order, which is the order the reply form asks for.
using Table = std::map<std::string, Encoded>;

std::string encode(const Table& table);

}  // namespace json
