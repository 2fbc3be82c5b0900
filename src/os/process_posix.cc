// The process and what surrounds it on Linux (and other POSIX systems):
// start-up, the standard streams, the command line, the environment, the
// modules it has loaded, its stack and the local time.
#include <errno.h>
#include <execinfo.h>
#include <malloc.h>
#include <signal.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "os/posix.h"
#include "os/process.h"

extern char** environ;

namespace os {
namespace {

using posix::errnoText;

void writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

void initProcess() {
  // A peer that closes its socket, or a closed standard output, must give a
  // write error, not end the process.
  signal(SIGPIPE, SIG_IGN);
  // Every connection holds a descriptor: allow as many as the system lets
  // this process have, so idle clients cannot use up a small soft limit.
  struct rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
    files.rlim_cur = files.rlim_max;
    setrlimit(RLIMIT_NOFILE, &files);
  }
  // One allocator arena for every thread: a thread per connection would
  // otherwise open an arena per core and more, each keeping memory after a
  // burst that trimming cannot hand back. The program is idle almost always
  // and its bursts are short.
  mallopt(M_ARENA_MAX, 1);
}

void exitNow(int code) { _exit(code); }

void writeStdout(std::string_view bytes) { writeAll(1, bytes); }
void writeStderr(std::string_view bytes) { writeAll(2, bytes); }

void releaseFreeMemory() { malloc_trim(0); }

std::string stackTrace() {
  void* frames[64];
  int n = backtrace(frames, 64);
  char** names = backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += "  ";
    out += names ? names[i] : "?";
    out += '\n';
  }
  free(names);
  return out;
}

std::vector<std::string> commandLine(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void takeSystemVariablesFromSystem() {}

std::vector<std::string> loadedModules() {
  std::vector<std::string> out;
  FILE* maps = fopen("/proc/self/maps", "r");
  if (maps == nullptr) return out;
  char line[8192];
  while (fgets(line, sizeof line, maps) != nullptr) {
    const char* path = strchr(line, '/');
    if (path == nullptr) continue;
    std::string file(path);
    if (!file.empty() && file.back() == '\n') file.pop_back();
    if (std::find(out.begin(), out.end(), file) == out.end()) out.push_back(file);
  }
  fclose(maps);
  return out;
}

std::string getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

void setEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}

std::vector<std::pair<std::string, std::string>> environment() {
  std::vector<std::pair<std::string, std::string>> out;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return out;
}

Result<std::string> executablePath() {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return fail("Programmpfad nicht lesbar: " + errnoText(errno));
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

LocalTime localNow() {
  time_t now = ::time(nullptr);
  struct tm tm;
  ::localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

}  // namespace os
