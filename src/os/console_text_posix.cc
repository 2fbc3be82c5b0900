// The simulated console writes UTF-8.
#include "base/utf16.h"
#include "os/console_text.h"

namespace os {

std::string consoleTextToUtf8(std::string_view bytes) {
  // The round trip puts U+FFFD in place of what is not well-formed.
  return utf16ToUtf8(utf8ToUtf16(bytes));
}

}  // namespace os
