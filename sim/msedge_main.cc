// Stand-in for the app-window browser (msedge.exe, chrome.exe): records its
// arguments and lives until "close-window" appears in the state folder or its
// lifetime passes. With BMP_SIM_CHROMIUM naming a real Chromium it runs that
// instead, with the same arguments, and ends when it ends. When the state
// says so it behaves like a browser started with administrator rights: it
// starts a copy of itself and ends at once, and the copy shows the window,
// holding "lockfile" in the profile folder while it runs. Started as the
// machine's other desktop user (desktop-user.json), it ends at once when its
// profile folder lies outside that user's profile, which it cannot write.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "os/child.h"
#include "os/files.h"
#include "os/process.h"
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

// The stand-in starts its programs where it is (here and in relaunch): a relative
// SystemRoot (the demo's "C:\Windows") names the system folder only from
// the program's own folder, not from inside it.
int runChromium(const std::string& chromium, std::vector<std::string> args) {
  if (runningAsRoot()) args.push_back("--no-sandbox");
  os::SpawnOptions spawn;
  spawn.inheritFolder = true;
  auto started = os::Process::start(chromium, args, spawn);
  if (!started.ok()) sim::die("msedge: cannot start " + chromium + ": " + started.message());
  const os::ExitState exit = started.value()->wait();
  return exit.exited ? int(exit.code) : 1;
}

// Marks the copy that a relaunching stand-in starts.
constexpr char kRelaunched[] = "--sim-relaunched";

void relaunch(const std::vector<std::string>& args) {
  auto self = os::executablePath();
  if (!self.ok()) sim::die("msedge: " + self.message());
  std::vector<std::string> copyArgs{kRelaunched};
  copyArgs.insert(copyArgs.end(), args.begin(), args.end());
  os::SpawnOptions spawn;
  spawn.detach = true;
  spawn.inheritFolder = true;
  auto started = os::Process::start(self.value(), copyArgs, spawn);
  if (!started.ok()) sim::die("msedge: cannot start the copy: " + started.message());
}

// The profile folder from the --user-data-dir argument; empty without one.
std::string profileFolder(const std::vector<std::string>& args) {
  constexpr std::string_view kProfileArg = "--user-data-dir=";
  for (const std::string& a : args) {
    if (a.starts_with(kProfileArg)) return a.substr(kProfileArg.size());
  }
  return "";
}

// Whether `folder` lies inside `root`.
bool inside(const std::string& folder, const std::string& root) {
  return !root.empty() && folder.size() > root.size() && folder.starts_with(root) &&
         (folder[root.size()] == '/' || folder[root.size()] == '\\');
}

// Run as the machine's other desktop user (its USERNAME), the browser can
// write only inside that user's profile; another account's folder is closed
// to it. Edge and Chrome then say they cannot use their profile and end.
bool profileWritable(const sim::State& state, const std::string& profile) {
  const auto user = state.desktopUser();
  if (!user || os::getEnv("USERNAME") != user->name) return true;
  return inside(profile, user->profile);
}

}  // namespace

int simMain(const std::vector<std::string>& given) {
  const sim::State state = sim::State::fromEnv();
  std::vector<std::string> args = given;
  const bool copy = !args.empty() && args[0] == kRelaunched;
  if (copy) {
    args.erase(args.begin());
  } else {
    state.recordCall("browser", args);
  }
  // As Edge and Chrome do, the browser makes its profile folder, parents too.
  const std::string profile = profileFolder(args);
  if (!profile.empty() && !profileWritable(state, profile)) {
    os::writeStderr("msedge: " + profile + " is not writable for the desktop user\n");
    return 1;
  }
  if (!profile.empty()) {
    if (Status made = os::makeDirs(profile); !made.ok()) sim::die("msedge: " + made.message());
  }
  const std::string chromium = os::getEnv("BMP_SIM_CHROMIUM");
  if (!chromium.empty()) return runChromium(chromium, args);
  if (!copy && state.browserRelaunches()) {
    relaunch(args);
    return 0;
  }
  std::unique_ptr<os::AppendFile> lock;
  std::string lockPath;
  if (copy) {
    if (profile.empty()) sim::die("msedge: no --user-data-dir");
    lockPath = os::joinPath(profile, "lockfile");
    auto opened = os::AppendFile::open(lockPath);
    if (!opened.ok()) sim::die("msedge: " + opened.message());
    lock = std::move(opened.value());
  }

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
  if (copy) {
    lock.reset();
    (void)os::removeFile(lockPath);
  }
  return 0;
}
