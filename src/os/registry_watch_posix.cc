// POSIX systems have no registry: there is nothing to watch. The one key the
// program reads the time of, the firewall's rule store, stands for the
// simulated machine's rules.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "os/files.h"
#include "os/process.h"
#include "os/registry_watch.h"

namespace os {

Result<std::unique_ptr<RegistryWatch>> RegistryWatch::open(const std::string&) {
  return fail("Dieses System hat keine Registrierung");
}

Result<std::chrono::system_clock::time_point> registryKeyWritten(const std::string& path) {
  const std::string state = getEnv("BMP_SIM_STATE");
  if (path != kFirewallRulesKey || state.empty()) {
    return fail("Dieses System hat keine Registrierung");
  }
  // The simulator replaces rules.json whole at every change of a rule.
  struct stat st;
  if (::stat(joinPath(state, "rules.json").c_str(), &st) != 0) {
    return fail(std::string("Registrierungsschlüssel nicht lesbar: ") + std::strerror(errno));
  }
  using namespace std::chrono;
  return system_clock::time_point(duration_cast<system_clock::duration>(
      seconds(st.st_mtim.tv_sec) + nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace os
