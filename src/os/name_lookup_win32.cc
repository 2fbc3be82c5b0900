// Name lookup on Windows: the system resolver through Winsock.
// winsock2.h must come before windows.h.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include "os/name_lookup.h"
#include "os/win32.h"

namespace os {
namespace {

using win32::narrow;
using win32::systemError;
using win32::wide;

}  // namespace

Result<std::vector<std::string>> reverseLookup(const std::string& address) {
  ADDRINFOW hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_family = AF_UNSPEC;
  ADDRINFOW* info = nullptr;
  int rc = GetAddrInfoW(wide(address).c_str(), nullptr, &hints, &info);
  if (rc != 0) return fail(systemError(static_cast<DWORD>(rc)));
  wchar_t host[NI_MAXHOST];
  rc = GetNameInfoW(info->ai_addr, static_cast<socklen_t>(info->ai_addrlen), host, NI_MAXHOST,
                    nullptr, 0, NI_NAMEREQD);
  FreeAddrInfoW(info);
  if (rc != 0) return fail(systemError(static_cast<DWORD>(rc)));
  return std::vector<std::string>{narrow(host, wcslen(host))};
}

}  // namespace os
