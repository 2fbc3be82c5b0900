// Whether a test program runs under Wine, for the few facts that Wine does
// not show: it keeps no security descriptor of a file or folder. Asked for
// one, it makes one up from the Unix permission bits, owned by the Wine user,
// so a folder that only administrators may write cannot exist there.
#pragma once

#ifdef _WIN32
// clang-format off
#include <windows.h>
// clang-format on
#endif

inline bool underWine() {
#ifdef _WIN32
  HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
#else
  return false;
#endif
}
