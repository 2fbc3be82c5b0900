// Name lookup on POSIX systems: the system resolver (getnameinfo).
#include <netdb.h>
#include <sys/socket.h>

#include "os/name_lookup.h"

namespace os {

Result<std::vector<std::string>> reverseLookup(const std::string& address) {
  addrinfo hints{};
  // Only parses the text: a host name fails here instead of starting a forward lookup.
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_family = AF_UNSPEC;
  addrinfo* info = nullptr;
  int rc = ::getaddrinfo(address.c_str(), nullptr, &hints, &info);
  if (rc != 0) return fail(gai_strerror(rc));
  char host[NI_MAXHOST];
  // NI_NAMEREQD makes an address without a name an error; otherwise its numeric text would come
  // back as the name.
  rc = ::getnameinfo(info->ai_addr, info->ai_addrlen, host, sizeof host, nullptr, 0, NI_NAMEREQD);
  ::freeaddrinfo(info);
  if (rc != 0) return fail(gai_strerror(rc));
  return std::vector<std::string>{host};
}

}  // namespace os
