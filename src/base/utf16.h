// UTF-8 <-> UTF-16 for the Windows border and for encoded PowerShell
// commands. Bytes that are not well-formed UTF-8, and lone surrogates, become
// U+FFFD.
#pragma once

#include <string>
#include <string_view>

std::u16string utf8ToUtf16(std::string_view s);
std::string utf16ToUtf8(std::u16string_view s);
