// Running a child process to its end and collecting what it writes. Both
// output pipes are drained on threads of their own while the child runs, so
// a child that writes a lot to either stream never blocks on a full pipe.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "os/child.h"

namespace windows {

struct ChildOptions {
  bool hidden = true;
  // Standard error goes into the same buffer as standard output, in the order
  // the child writes them.
  bool mergeOutput = false;
  // No limit when absent.
  std::optional<std::chrono::milliseconds> limit;
  // Variables set for the child (os::SpawnOptions::environment).
  std::vector<std::pair<std::string, std::string>> environment;
};

struct ChildResult {
  // The limit passed first: the child was killed and nothing else is set.
  bool timedOut = false;
  os::ExitState exit;
  std::string out;  // standard output, or both streams when merged
  std::string err;  // standard error when not merged
};

// Starts `program` (a full path) with `args`, standard input on the null
// device, and waits until it has ended and both streams are closed, or until
// the limit passes. On expiry the child is killed and the call returns at
// once; the threads that still wait for the child own what they use and end
// on their own. A start failure is returned as an error with the system's
// text.
Result<ChildResult> runChild(const std::string& program, const std::vector<std::string>& args,
                             const ChildOptions& options);

}  // namespace windows
