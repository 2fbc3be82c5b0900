// Sockets on Windows. SO_EXCLUSIVEADDRUSE, set before bind, keeps another
// program's socket with SO_REUSEADDR from binding the same port and taking
// over its connections.
// clang-format off
#include <winsock2.h>
// clang-format on

#include "os/socket.h"

namespace os {

Status useAddressExclusively(uintptr_t socket) {
  BOOL on = TRUE;
  if (::setsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<const char*>(&on), sizeof on) != 0) {
    return fail("SO_EXCLUSIVEADDRUSE: Fehler " + std::to_string(WSAGetLastError()));
  }
  return {};
}

bool usesAddressExclusively(uintptr_t socket) {
  BOOL on = FALSE;
  int len = sizeof on;
  if (::getsockopt(static_cast<SOCKET>(socket), SOL_SOCKET, SO_EXCLUSIVEADDRUSE,
                   reinterpret_cast<char*>(&on), &len) != 0) {
    return false;
  }
  return on != FALSE;
}

bool waitReadable(uintptr_t socket, std::chrono::milliseconds limit) {
  WSAPOLLFD p{static_cast<SOCKET>(socket), POLLRDNORM, 0};
  return WSAPoll(&p, 1, static_cast<INT>(limit.count())) > 0;
}

}  // namespace os
