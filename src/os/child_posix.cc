// Child processes on POSIX systems: posix_spawn with only the three standard
// streams handed down. There is no desktop user to start a child as.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <mutex>

#include "os/child.h"
#include "os/desktop_user_posix.h"
#include "os/posix.h"
#include "os/process.h"
#include "os/trusted_folders.h"

namespace os {
namespace {

using posix::errnoText;

// Owns the descriptor from construction on and closes it when destroyed, so nobody else may close
// it.
class FdPipe : public Pipe {
 public:
  explicit FdPipe(int fd) : fd_(fd) {}
  ~FdPipe() override { ::close(fd_); }
  // A read interrupted by a signal is tried again. A read error gives the same empty text as the
  // end of the stream, so callers cannot tell the two apart.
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

// Holds the parent's read ends until they are taken; -1 means there is none. Destruction closes
// what was not taken, but neither waits for the child nor kills it.
class PosixProcess : public Process {
 public:
  PosixProcess(pid_t pid, int out, int err) : pid_(pid), out_(out), err_(err) {}
  ~PosixProcess() override {
    if (out_ >= 0) ::close(out_);
    if (err_ >= 0) ::close(err_);
  }
  std::unique_ptr<Pipe> takeStdout() override { return take(out_); }
  std::unique_ptr<Pipe> takeStderr() override { return take(err_); }

  // waitpid blocks without the lock, so another thread can still call kill() while the child runs.
  // The lock covers the change of reaped_, which kill() checks before it sends a signal.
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
      // POSIX hands over just the low 8 bits of the code: a child that calls exit(256) is reported
      // as 0.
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
  // Ownership moves to the new pipe. Setting fd to -1 makes a second take return null and keeps
  // the destructor from closing a descriptor the pipe now owns.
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

// Ties the action list to a scope, so that each return after its construction destroys it.
struct FileActions {
  posix_spawn_file_actions_t fa;
  FileActions() { posix_spawn_file_actions_init(&fa); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa); }
};

}  // namespace

Result<std::unique_ptr<Process>> Process::start(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const SpawnOptions& options) {
  // The arguments travel as C strings, which end at the first NUL; a longer text would reach the
  // child cut short.
  if (holdsNul(program, args)) return fail("Start von " + program + " abgelehnt: NUL im Aufruf");
  // Starts as a successful empty result, so with inheritFolder the check below passes and no
  // folder change is added.
  Result<std::string> workDir = std::string();
  if (!options.inheritFolder) workDir = systemFolder();
  if (!workDir.ok()) return workDir.error();
  // -1 marks an end that was never opened; the closing code and PosixProcess rely on it.
  int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1};
  auto closeAll = [&] {
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]})
      if (fd >= 0) ::close(fd);
  };
  if (options.captureOutput) {
    // Close-on-exec keeps both ends out of programs started meanwhile by other threads. The copies
    // that dup2 makes at 1 and 2 do not carry the flag, so they survive the exec.
    if (::pipe2(outPipe, O_CLOEXEC) != 0 ||
        (!options.mergeOutput && ::pipe2(errPipe, O_CLOEXEC) != 0)) {
      // Saved first, because close() may overwrite errno.
      int err = errno;
      closeAll();
      return fail("pipe: " + errnoText(err));
    }
  }

  // The child carries these actions out in the order they are added. The pipe ends must be copied
  // to 1 and 2 before everything from 3 up is closed, as that includes the originals.
  FileActions actions;
  posix_spawn_file_actions_addopen(&actions.fa, 0, "/dev/null", O_RDONLY, 0);
  if (options.captureOutput) {
    posix_spawn_file_actions_adddup2(&actions.fa, outPipe[1], 1);
    posix_spawn_file_actions_adddup2(&actions.fa, options.mergeOutput ? outPipe[1] : errPipe[1], 2);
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
  // An ignored signal stays ignored across exec; this gives the child the default SIGPIPE handling
  // even if this process ignores it.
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
  // Pointers are taken after envText is complete: while it grows, its strings may move, and
  // earlier pointers would dangle.
  std::vector<char*> envp;
  for (std::string& e : envText) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = -1;
  // posix_spawn returns the error number itself instead of setting errno, so rc goes into the
  // message.
  int rc = ::posix_spawn(&pid, program.c_str(), &actions.fa, &attr, argv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  // The parent's write ends must go: while one is open here, reading the pipe never reaches its
  // end, even after the child has exited.
  if (outPipe[1] >= 0) ::close(outPipe[1]);
  if (errPipe[1] >= 0) ::close(errPipe[1]);
  if (rc != 0) {
    if (outPipe[0] >= 0) ::close(outPipe[0]);
    if (errPipe[0] >= 0) ::close(errPipe[0]);
    return fail("Start von " + program + " fehlgeschlagen: " + errnoText(rc));
  }
  return std::unique_ptr<Process>(new PosixProcess(pid, outPipe[0], errPipe[0]));
}

// On the simulated machine the desktop user is a set of variables: the
// child gets that user's name, profile and LocalAppData, as Windows builds
// its environment from the user's profile. Without another user at the
// desktop the child is this process's own.
Result<std::unique_ptr<Process>> startAsDesktopUser(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    const SpawnOptions& options) {
  const auto user = posix::simulatedDesktopUser();
  if (!user.ok()) return fail(program + ": " + user.message());
  // Fresh options, so capture, detach and environment requests of the caller are dropped. Without
  // another desktop user the environment list stays empty, and the child gets this process's
  // variables as childEnvironment filters them.
  SpawnOptions spawn;
  spawn.hidden = options.hidden;
  if (user.value()) {
    const posix::DesktopUser& who = *user.value();
    spawn.environment = {{"USERNAME", who.name},
                         {"USERPROFILE", who.profile},
                         {"LocalAppData", posix::localAppDataUnder(who.profile)}};
  }
  return Process::start(program, args, spawn);
}

}  // namespace os
