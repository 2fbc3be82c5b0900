// The OS layer on Linux (and other POSIX systems): the development build and
// the simulator's home.
#include <arpa/inet.h>
#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <openssl/evp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "os/os.h"

extern char** environ;

namespace os {
namespace {

std::string errnoText(int err) { return std::strerror(err); }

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

std::string getEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  return v ? v : "";
}

void setEnv(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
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

char pathSeparator() { return '/'; }

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  std::string head = a;
  while (head.size() > 1 && head.back() == '/') head.pop_back();
  size_t start = b.find_first_not_of('/');
  std::string tail = start == std::string::npos ? "" : b.substr(start);
  if (head == "/") return head + tail;
  return tail.empty() ? head : head + "/" + tail;
}

std::string tempDir() {
  std::string t = getEnv("TMPDIR");
  if (t.empty()) t = "/tmp";
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  return t;
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

int64_t fileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail(path + ": " + errnoText(errno));
  return {};
}

Status makeDirs(const std::string& path) {
  if (path.empty()) return fail("leerer Ordnername");
  for (size_t pos = 1;; ++pos) {
    pos = path.find('/', pos);
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(part + ": " + errnoText(errno));
    }
    if (pos == std::string::npos) break;
  }
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(path + ": kein Ordner");
  }
  return {};
}

namespace {

class PosixAppendFile : public AppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  ~PosixAppendFile() override { ::close(fd_); }
  bool write(std::string_view bytes) override {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    return n == static_cast<ssize_t>(bytes.size());
  }

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<AppendFile>> AppendFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(path + ": " + errnoText(errno));
  return std::unique_ptr<AppendFile>(new PosixAppendFile(fd));
}

LocalTime localNow() {
  time_t now = ::time(nullptr);
  struct tm tm;
  ::localtime_r(&now, &tm);
  return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec};
}

Status randomBytes(uint8_t* out, size_t size) {
  while (size > 0) {
    ssize_t n = ::getrandom(out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("Zufallsquelle: " + errnoText(errno));
    out += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

std::array<uint8_t, 20> sha1(std::string_view data) {
  std::array<uint8_t, 20> digest{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha1(), nullptr);
  return digest;
}

Result<std::vector<std::string>> reverseLookup(const std::string& address) {
  addrinfo hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_family = AF_UNSPEC;
  addrinfo* info = nullptr;
  int rc = ::getaddrinfo(address.c_str(), nullptr, &hints, &info);
  if (rc != 0) return fail(gai_strerror(rc));
  char host[NI_MAXHOST];
  rc = ::getnameinfo(info->ai_addr, info->ai_addrlen, host, sizeof host, nullptr, 0,
                     NI_NAMEREQD);
  ::freeaddrinfo(info);
  if (rc != 0) return fail(gai_strerror(rc));
  return std::vector<std::string>{host};
}

// ---- child processes ----------------------------------------------------

namespace {

class FdPipe : public Pipe {
 public:
  explicit FdPipe(int fd) : fd_(fd) {}
  ~FdPipe() override { ::close(fd_); }
  std::string read() override {
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd_, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return "";
      return std::string(buf, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
};

class PosixProcess : public Process {
 public:
  PosixProcess(pid_t pid, int out, int err) : pid_(pid), out_(out), err_(err) {}
  ~PosixProcess() override {
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  std::unique_ptr<Pipe> takeStdout() override { return take(out_); }
  std::unique_ptr<Pipe> takeStderr() override { return take(err_); }

  ExitState wait() override {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(pid_, &status, 0);
    } while (r < 0 && errno == EINTR);
    std::lock_guard<std::mutex> lock(mu_);
    reaped_ = true;
    ExitState st;
    if (r < 0) {
      st.failure = "wait: " + errnoText(errno);
    } else if (WIFEXITED(status)) {
      st.exited = true;
      st.code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
      st.failure = std::string("signal: ") + strsignal(WTERMSIG(status));
    } else {
      st.failure = "unbekannter Prozesszustand";
    }
    return st;
  }

  void kill() override {
    // After the child was reaped its id may belong to another process.
    std::lock_guard<std::mutex> lock(mu_);
    if (!reaped_) ::kill(pid_, SIGKILL);
  }

  int64_t pid() const override { return pid_; }

 private:
  static std::unique_ptr<Pipe> take(int& fd) {
    if (fd < 0) return nullptr;
    auto p = std::make_unique<FdPipe>(fd);
    fd = -1;
    return p;
  }

  pid_t pid_;
  int out_, err_;
  std::mutex mu_;
  bool reaped_ = false;
};

bool holdsNul(const std::string& program, const std::vector<std::string>& args) {
  if (program.find('\0') != std::string::npos) return true;
  for (const std::string& a : args) {
    if (a.find('\0') != std::string::npos) return true;
  }
  return false;
}

struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

}  // namespace

Result<std::unique_ptr<Process>> Process::start(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const SpawnOptions& options) {
  if (holdsNul(program, args)) return fail("Start von " + program + " abgelehnt: NUL im Aufruf");
  Result<std::string> workDir = std::string();
  if (!options.inheritFolder) workDir = systemFolder();
  if (!workDir.ok()) return workDir.error();
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  auto closeAll = [&] {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
      if (fd >= 0) ::close(fd);
  };
  if (options.captureOutput) {
    if (::pipe2(outPipe, O_CLOEXEC) != 0 ||
        (!options.mergeOutput && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
      int err = errno;
      closeAll();
      return fail("pipe: " + errnoText(err));
    }
  }

  FileActions actions;
  posix_spawn_file_actions_addopen(&actions.fa, 0, "/dev/null", O_RDONLY, 0);
  if (options.captureOutput) {
    posix_spawn_file_actions_adddup2(&actions.fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions.fa, options.mergeOutput ? outPipe[1] : errPipe[1],
                                     2);
  } else {
    posix_spawn_file_actions_addopen(&actions.fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions.fa, 2, "/dev/null", O_WRONLY, 0);
  }
  // Only the three standard streams reach the child: no listening socket,
  // log file or another child's pipe.
  posix_spawn_file_actions_addclosefrom_np(&actions.fa, 3);
  if (!options.inheritFolder) {
    posix_spawn_file_actions_addchdir_np(&actions.fa, workDir.value().c_str());
  }

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  short flags = POSIX_SPAWN_SETSIGDEF;
  if (options.detach) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, flags);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  std::vector<std::string> envText;
  for (const auto& [name, value] : childEnvironment(environment(), options.environment)) {
    envText.push_back(name + "=" + value);
  }
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, program.c_str(), &actions.fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (outPipe[1] >= 0) ::close(outPipe[1]);
  if (errPipe[1] >= 0) ::close(errPipe[1]);
  if (rc != 0) {
    if (outPipe[0] >= 0) ::close(outPipe[0]);
    if (errPipe[0] >= 0) ::close(errPipe[0]);
    return fail("Start von " + program + " fehlgeschlagen: " + errnoText(rc));
  }
  return std::unique_ptr<Process>(new PosixProcess(pid, outPipe[0], errPipe[0]));
}

}  // namespace os

namespace os {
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

}  // namespace os

// ---- what the administrator copy trusts ---------------------------------

namespace os {

Result<std::string> systemFolder() {
  std::string root = getEnv("SystemRoot");
  if (root.empty()) root = "C:\\Windows";
  std::string folder = joinPath(root, "System32");
  if (folder.front() != '/') {
    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd) == nullptr) {
      return fail("aktueller Ordner nicht lesbar: " + errnoText(errno));
    }
    folder = joinPath(cwd, folder);
  }
  return folder;
}

std::vector<std::string> programFilesFolders() {
  std::vector<std::string> out;
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles"}) {
    const std::string folder = getEnv(var);
    if (!folder.empty()) out.push_back(folder);
  }
  return out;
}

std::string localAppDataFolder() { return getEnv("LocalAppData"); }

Result<std::string> programDataFolder() {
  std::string folder = getEnv("ProgramData");
  if (folder.empty()) return fail("ProgramData ist nicht gesetzt");
  return folder;
}

bool runsElevated() { return false; }

Result<std::unique_ptr<Process>> startAsDesktopUser(const std::string& program,
                                                    const std::vector<std::string>&,
                                                    const SpawnOptions&) {
  return fail("Start von " + program + " ohne Administratorrechte: kein Desktop");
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

}  // namespace os
