// Byte-level text helpers for the adapter: trimming and collapsing Unicode
// white space in the UTF-8 reading of a text, and cutting by bytes. Bytes that
// do not form valid UTF-8 count as ordinary characters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace windows {

// The length of the white-space character that begins `s`, or 0 when `s`
// does not begin with one.
size_t spaceAt(std::string_view s);

// `s` without white space at either end.
std::string_view trimSpace(std::string_view s);

// `s` without the one UTF-8 byte-order mark that it may begin with: PowerShell
// may write one in front of its UTF-8 output.
std::string_view withoutByteOrderMark(std::string_view s);

// The non-space pieces of `s` joined with one blank each.
std::string collapseSpace(std::string_view s);

// `s` itself when it is at most `limit` bytes long, else its first `limit`
// bytes followed by " …". The cut may fall inside a multi-byte character.
std::string cutBytes(std::string_view s, size_t limit);

}  // namespace windows
