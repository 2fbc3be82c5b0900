// POSIX systems have no registry: there is nothing to watch.
#include "os/os.h"

namespace os {

Result<std::unique_ptr<RegistryWatch>> RegistryWatch::open(const std::string&) {
  return fail("Dieses System hat keine Registrierung");
}

}  // namespace os
