#include "sim/testbed.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "os/files.h"
#include "os/process.h"
#include "os/trusted_folders.h"

namespace sim {

namespace {

bool isWindows() { return os::pathSeparator() == '\\'; }

// The folder above `path`, or empty when it has none.
std::string parentOf(std::string path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  const size_t cut = path.find_last_of(isWindows() ? "\\/" : "/");
  // "/b/sim/bin/" gives "/b/sim"; a bare "bin" gives an empty string.
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

std::string joinAll(std::string path, const std::vector<std::string>& parts) {
  for (const std::string& part : parts) path = os::joinPath(path, part);
  return path;
}

// The whole file as raw bytes; one that cannot be opened reads as empty. The path is taken as
// UTF-8.
std::string contents(const std::string& path) {
  std::ifstream in(std::filesystem::path(std::u8string(path.begin(), path.end())),
                   std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// On Windows the adapter runs what lies in Windows' own system folder: the
// build's stand-ins must be there, byte for byte. Checked once per process.
Status checkInstalled(const Layout& layout, const std::string& system) {
  // The first call's arguments decide for the whole process: later calls get the stored status, a
  // failure included, without reading the files again.
  static const Status installed = [&]() -> Status {
    for (const auto& parts : kSystemPrograms) {
      const std::string built = joinAll(os::joinPath(layout.systemRoot, "System32"), parts);
      const std::string used = joinAll(system, parts);
      if (contents(used) != contents(built)) {
        return fail(used + " is not the stand-in " + built +
                    ": copy the stand-ins into the system folder (scripts/run-tests.sh does)");
      }
    }
    return {};
  }();
  return installed;
}

}  // namespace

Result<Layout> findLayout() {
  const std::string given = os::getEnv("BMP_SIM_BIN");
  if (given.empty()) {
    return fail(
        "BMP_SIM_BIN is not set: it must name the simulator's stand-ins "
        "(build/<x>/sim/bin)");
  }
  Layout layout;
  const std::string browser = "msedge.exe";
  if (os::fileExists(os::joinPath(given, browser))) {
    layout.bin = given;
  } else if (os::fileExists(os::joinPath(os::joinPath(given, "bin"), browser))) {
    layout.bin = os::joinPath(given, "bin");
  } else {
    return fail("BMP_SIM_BIN=" + given + " holds no " + browser);
  }
  // BMP_SIM_BIN=/b/sim and BMP_SIM_BIN=/b/sim/bin both end with bin /b/sim/bin and SystemRoot
  // /b/sim/SystemRoot.
  layout.systemRoot = os::joinPath(parentOf(layout.bin), "SystemRoot");
  for (const auto& parts : kSystemPrograms) {
    const std::string program = joinAll(os::joinPath(layout.systemRoot, "System32"), parts);
    if (!os::fileExists(program)) return fail("no stand-in at " + program);
  }
  return layout;
}

Result<std::unique_ptr<Testbed>> Testbed::open() {
  auto layout = findLayout();
  if (!layout.ok()) return layout.error();
  std::unique_ptr<Testbed> bed(new Testbed(layout.value(), State::createTemp()));
  bed->setEnv("SystemRoot", bed->layout_.systemRoot);
  bed->setEnv("BMP_SIM_STATE", bed->state_.folder());
  // Emptied so that values inherited from outside do not reach the test.
  bed->setEnv("BMP_SIM_ELEVATED", "");
  bed->setEnv("BMP_SIM_CHROMIUM", "");
  auto system = os::systemFolder();
  if (!system.ok()) return system.error();
  bed->system_ = system.value();
  if (isWindows()) {
    Status installed = checkInstalled(bed->layout_, bed->system_);
    if (!installed.ok()) return installed.error();
  }
  return bed;
}

Testbed::Testbed(Layout layout, State state)
    : layout_(std::move(layout)), state_(std::move(state)) {}

Testbed::~Testbed() {
  // Newest first, so that a variable set twice ends at its oldest value: A changed to B and then C
  // is saved as A, B and restored as B, A.
  std::reverse(saved_.begin(), saved_.end());
  for (const auto& [name, value] : saved_) os::setEnv(name, value);
  removeState();
}

void Testbed::removeState() {
  // A browser stand-in still running keeps its executable, and with it the
  // folder, from being deleted on Windows: it is told to end, and everything
  // but that word is removed until the rest can go too.
  namespace fs = std::filesystem;
  const std::string& folder = state_.folder();
  const fs::path dir(std::u8string(folder.begin(), folder.end()));
  const fs::path close = dir / "close-window";
  std::ofstream(close).flush();
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::error_code ec;
  // Passes repeat, 50 ms apart, while anything but the close word is left, and no new one starts
  // after 10 seconds. remove_all() reports through ec, so a file still in use throws nothing here.
  for (bool rest = true; rest && std::chrono::steady_clock::now() < end;) {
    rest = false;
    for (const fs::directory_entry& entry : fs::directory_iterator(dir, ec)) {
      if (entry.path() == close) continue;
      fs::remove_all(entry.path(), ec);
      rest = rest || fs::exists(entry.path(), ec);
    }
    if (rest) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  fs::remove_all(dir, ec);
}

// "netsh.exe" equals the last piece of a system program and gives its path below system_;
// "msedge.exe" equals none and falls through to bin. Letter case counts, and the file's existence
// is not checked.
std::string Testbed::standIn(std::string_view name) const {
  for (const auto& parts : kSystemPrograms) {
    if (parts.back() == name) return joinAll(system_, parts);
  }
  return os::joinPath(layout_.bin, std::string(name));
}

void Testbed::setEnv(const std::string& name, const std::string& value) {
  saved_.emplace_back(name, os::getEnv(name));
  os::setEnv(name, value);
}

}  // namespace sim
