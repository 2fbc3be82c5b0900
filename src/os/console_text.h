// What a console program writes into a pipe, as UTF-8. A console program
// that sets no code page of its own (netsh does not; PowerShell does, through
// the prelude of our scripts) writes in the console's code page. One file per
// system implements it (console_text_win32.cc, console_text_posix.cc).
#pragma once

#include <string>
#include <string_view>

namespace os {

// `bytes` as written by a console program in the console's code page,
// decoded into UTF-8; nothing that is not UTF-8 comes out.
//
// Windows: a hidden console starts with the OEM code page (GetOEMCP): 850 on
// a German Windows, 437 on an American one, 65001 where the user chose UTF-8
// for every program; there well-formed UTF-8 stays as it is. A byte that the
// code page does not define becomes U+FFFD.
//
// Linux: the simulated machine's console writes UTF-8 (as a Windows whose
// OEM code page is 65001), so well-formed UTF-8 stays as it is and any other
// byte becomes U+FFFD.
std::string consoleTextToUtf8(std::string_view bytes);

}  // namespace os
