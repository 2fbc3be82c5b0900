// Stand-in for the app-window browser (msedge.exe, chrome.exe): records its
// arguments and lives until "close-window" appears in the state folder or its
// lifetime passes. With BMP_SIM_CHROMIUM naming a real Chromium it runs that
// instead, with the same arguments, and ends when it ends.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "os/os.h"
#include "sim/state.h"

namespace {

// Chromium refuses to run as root without its sandbox switched off. Read
// from /proc, which only Linux has; elsewhere the answer is no.
bool runningAsRoot() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("Uid:", 0) == 0) {
      std::istringstream fields(line.substr(4));
      std::string real, effective;
      fields >> real >> effective;
      return effective == "0";
    }
  }
  return false;
}

int runChromium(const std::string& chromium, std::vector<std::string> args) {
  if (runningAsRoot()) args.push_back("--no-sandbox");
  auto started = os::Process::start(chromium, args, os::SpawnOptions{});
  if (!started.ok()) sim::die("msedge: cannot start " + chromium + ": " + started.message());
  const os::ExitState exit = started.value()->wait();
  return exit.exited ? int(exit.code) : 1;
}

}  // namespace

int simMain(const std::vector<std::string>& args) {
  const sim::State state = sim::State::fromEnv();
  state.recordCall("browser", args);
  const std::string chromium = os::getEnv("BMP_SIM_CHROMIUM");
  if (!chromium.empty()) return runChromium(chromium, args);

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto lifetime = state.browserLifetime();
  // A state folder that is gone ends the stand-in too: no test leaves one behind.
  const std::string& folder = state.folder();
  const std::filesystem::path stateDir(std::u8string(folder.begin(), folder.end()));
  while (!state.windowClosed() && std::filesystem::exists(stateDir) &&
         !(lifetime && Clock::now() - start >= *lifetime)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return 0;
}
