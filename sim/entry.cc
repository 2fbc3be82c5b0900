// The entry point of every stand-in: records how it was started (its path,
// working folder and environment) and passes the arguments (without the
// program's own name) as UTF-8. On Windows they come from the wide command
// line, so paths with non-ASCII letters arrive intact.
#include <string>
#include <vector>

#include "os/files.h"
#include "os/process.h"
#include "sim/state.h"

int simMain(const std::vector<std::string>& args);

int main(int argc, char** argv) {
  os::initProcess();
  const std::string state = os::getEnv("BMP_SIM_STATE");
  if (!state.empty() && os::fileExists(state)) sim::State(state).recordLaunch();
  std::vector<std::string> args = os::commandLine(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  return simMain(args);
}
