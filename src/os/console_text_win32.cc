// The console's code page on Windows: a hidden console child that sets none
// of its own writes in the OEM code page.
// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <climits>

#include "os/console_text.h"
#include "os/win32.h"

namespace os {

std::string consoleTextToUtf8(std::string_view bytes) {
  if (bytes.empty()) return {};
  // Without MB_ERR_INVALID_CHARS, what the code page does not define becomes
  // U+FFFD. A child's output is far below 2 GiB; more is cut, not wrapped.
  const int n = static_cast<int>(std::min<size_t>(bytes.size(), INT_MAX / 2));
  const UINT page = GetOEMCP();
  const int wide = MultiByteToWideChar(page, 0, bytes.data(), n, nullptr, 0);
  // No code page to read it with (never seen): read it as UTF-8.
  if (wide <= 0) return utf16ToUtf8(utf8ToUtf16(bytes));
  std::wstring text(static_cast<size_t>(wide), L'\0');
  MultiByteToWideChar(page, 0, bytes.data(), n, text.data(), wide);
  return win32::narrow(text);
}

}  // namespace os
