// Letter case of UTF-8 text, by the Unicode tables in unicode_tables.inc:
// the simple (one code point to one code point) lower-case mapping and the
// simple case folding. Paths are compared by lower-casing the whole text;
// two texts compared directly without regard to case use case folding.
//
// Bytes that do not form valid UTF-8 (stray continuation bytes, truncated or
// overlong sequences, surrogates, values above U+10FFFF) pass through
// unchanged, one byte at a time, and compare only to the same byte.
#pragma once

#include <string>
#include <string_view>

namespace text {

// `utf8` with every code point replaced by its simple lower-case mapping.
std::string toLowerSimple(std::string_view utf8);

// `utf8` with every code point replaced by its simple case folding.
std::string caseFoldSimple(std::string_view utf8);

// Whether `a` and `b` are equal under simple case folding. Allocates nothing.
bool equalFold(std::string_view a, std::string_view b);

}  // namespace text
