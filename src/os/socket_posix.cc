// Sockets on POSIX systems. A bound address is shared only between sockets
// that all set SO_REUSEPORT, so holding it alone means never setting it.
#include <poll.h>
#include <sys/socket.h>

#include "os/socket.h"

namespace os {

Status useAddressExclusively(uintptr_t) { return {}; }

bool usesAddressExclusively(uintptr_t socket) {
  int on = 0;
  socklen_t len = sizeof on;
  if (::getsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEPORT, &on, &len) != 0) {
    return false;
  }
  return on == 0;
}

bool waitReadable(uintptr_t socket, std::chrono::milliseconds limit) {
  pollfd p{static_cast<int>(socket), POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) > 0;
}

}  // namespace os
