// Child processes: starting, reading and ending them (child_win32.cc,
// child_posix.cc), and the command line and environment they get, the same on
// every system (child_common.cc).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace os {

// A read end of a pipe from a child. read() blocks and returns the next
// bytes, or an empty text at the end of the stream.
class Pipe {
 public:
  virtual ~Pipe() = default;
  virtual std::string read() = 0;
};

struct SpawnOptions {
  // Windows: SW_HIDE and CREATE_NO_WINDOW. Ignored elsewhere.
  bool hidden = false;
  // Capture standard output (and error) through pipes; otherwise the child's
  // streams go to the null device. With mergeOutput both streams share the
  // standard-output pipe. Standard input is always the null device.
  bool captureOutput = false;
  bool mergeOutput = false;
  // Start the child in a session of its own, apart from our console/group.
  bool detach = false;
  // The child works in our current folder instead of the system folder. For
  // test tools, which start a program where they are; the program's own
  // children always work in the system folder.
  bool inheritFolder = false;
  // Variables set in the child's environment, replacing inherited ones of
  // the same name.
  std::vector<std::pair<std::string, std::string>> environment;
};

// How a child ended: exited with a code, or ended without an exit state
// (killed by a signal, or the wait itself failed) with a text saying why.
struct ExitState {
  bool exited = false;
  int64_t code = -1;    // the exit code (Windows: the unsigned 32-bit value)
  std::string failure;  // when !exited
};

// A started child. Only the handles it was given are inherited: concurrent
// starts from several threads never leak pipes into each other's children.
// Every child works in the system folder (unless inheritFolder says
// otherwise) and gets our environment without the variables that load code
// into it (see childEnvironment).
class Process {
 public:
  // Starts `program` (a full path) with `args`. The start failure's text is
  // the system's; a program or argument holding NUL is refused unstarted.
  static Result<std::unique_ptr<Process>> start(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const SpawnOptions& options);
  virtual ~Process() = default;  // closes handles; the child runs on

  // The pipe ends, once each; null when output is not captured (or, for
  // takeStderr, when it is merged).
  virtual std::unique_ptr<Pipe> takeStdout() = 0;
  virtual std::unique_ptr<Pipe> takeStderr() = 0;

  virtual ExitState wait() = 0;
  virtual void kill() = 0;  // failures ignored
  virtual int64_t pid() const = 0;
};

// Starts `program` with the rights of the desktop shell's process: the
// signed-in user without administrator rights, in the system folder, with
// the environment of that user's profile. Of `options` only `hidden` counts;
// output is never captured. An error where there is no desktop shell or its
// rights cannot be taken. Elsewhere the simulated machine's desktop user
// (os/desktop_user.h): the child gets that user's USERNAME, USERPROFILE and
// LocalAppData, or this process's environment when it is the same user.
Result<std::unique_ptr<Process>> startAsDesktopUser(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    const SpawnOptions& options);

// The rest is the same on every system (child_common.cc).

// Windows command-line quoting of one argument: quoted when it holds a blank
// or a tab or is empty; backslashes doubled before a quote and before the
// closing quote. Exposed for tests; the Win32 start uses it.
std::string quoteArgument(const std::string& arg);

// Whether a variable makes a .NET or other runtime load code into the child:
// COR_ENABLE_PROFILING, COR_PROFILER*, APPDOMAIN_MANAGER_*, COMPlus_*,
// DOTNET_* and CORECLR_*, in any letter case.
bool loadsCode(std::string_view name);

// Whether `program` or one of `args` holds a NUL, which no command line can
// carry: such a start is refused.
bool holdsNul(const std::string& program, const std::vector<std::string>& args);

// `current` without the variables that load code, with `set` replacing
// variables of the same name (compared without regard to ASCII case) or
// added at the end.
std::vector<std::pair<std::string, std::string>> childEnvironment(
    const std::vector<std::pair<std::string, std::string>>& current,
    const std::vector<std::pair<std::string, std::string>>& set);

}  // namespace os
