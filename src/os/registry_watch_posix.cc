// POSIX systems have no registry. The simulated machine of $BMP_SIM_STATE
// stands in for two keys: the firewall's rule store, written when its
// rules.json changes, and the firewall's policy, which changes with its
// firewall.json.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "os/files.h"
#include "os/process.h"
#include "os/registry_watch.h"

namespace os {
namespace {

// What tells one version of a file from the next: a test writes it aside and
// renames it into place. Zero when there is none.
struct Stamp {
  ino_t inode = 0;
  int64_t seconds = 0, nanos = 0;
  off_t size = 0;
  bool operator==(const Stamp&) const = default;
};

Stamp stampOf(const std::string& file) {
  struct stat st;
  if (::stat(file.c_str(), &st) != 0) return {};
  return {st.st_ino, st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size};
}

// The policy key of the simulated machine: looks at firewall.json every
// 50 ms, as no notice of a change comes from a plain file.
class FileWatch : public RegistryWatch {
 public:
  explicit FileWatch(std::string file) : file_(std::move(file)), seen_(stampOf(file_)) {}

  Result<bool> wait(std::chrono::milliseconds limit) override {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const Stamp now = stampOf(file_);
      if (!(now == seen_)) {
        seen_ = now;
        return true;
      }
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }

 private:
  const std::string file_;
  Stamp seen_;
};

}  // namespace

Result<std::unique_ptr<RegistryWatch>> RegistryWatch::open(const std::string& path) {
  const std::string state = getEnv("BMP_SIM_STATE");
  if (path != kFirewallPolicyKey || state.empty())
    return fail("Dieses System hat keine Registrierung");
  return std::unique_ptr<RegistryWatch>(
      std::make_unique<FileWatch>(joinPath(state, "firewall.json")));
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
