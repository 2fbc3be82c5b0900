#include "sim/testbed.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "os/os.h"

namespace sim {

namespace {

bool isWindows() { return os::pathSeparator() == '\\'; }

// The folder above `path`, or empty when it has none.
std::string parentOf(std::string path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  const size_t cut = path.find_last_of(isWindows() ? "\\/" : "/");
  return cut == std::string::npos ? std::string() : path.substr(0, cut);
}

}  // namespace

std::string standInName(std::string_view name) {
  if (name == "rundll32" && isWindows()) return "rundll32.exe";
  return std::string(name);
}

Result<Layout> findLayout() {
  const std::string given = os::getEnv("BMP_SIM_BIN");
  if (given.empty()) {
    return fail("BMP_SIM_BIN is not set: it must name the simulator's stand-ins "
                "(build/<x>/sim/bin)");
  }
  Layout layout;
  const std::string ps = standInName("powershell.exe");
  if (os::fileExists(os::joinPath(given, ps))) {
    layout.bin = given;
  } else if (os::fileExists(os::joinPath(os::joinPath(given, "bin"), ps))) {
    layout.bin = os::joinPath(given, "bin");
  } else {
    return fail("BMP_SIM_BIN=" + given + " holds no " + ps);
  }
  layout.systemRoot = os::joinPath(parentOf(layout.bin), "SystemRoot");
  const std::string netsh =
      os::joinPath(os::joinPath(layout.systemRoot, "System32"), "netsh.exe");
  if (!os::fileExists(netsh)) return fail("no netsh stand-in at " + netsh);
  return layout;
}

Result<std::unique_ptr<Testbed>> Testbed::open() {
  auto layout = findLayout();
  if (!layout.ok()) return layout.error();
  std::unique_ptr<Testbed> bed(new Testbed(layout.value(), State::createTemp()));
  bed->setEnv("PATH", bed->layout_.bin);
  bed->setEnv("SystemRoot", bed->layout_.systemRoot);
  bed->setEnv("BMP_SIM_STATE", bed->state_.folder());
  bed->setEnv("BMP_SIM_ELEVATED", "");
  bed->setEnv("BMP_SIM_CHROMIUM", "");
  return bed;
}

Testbed::Testbed(Layout layout, State state)
    : layout_(std::move(layout)), state_(std::move(state)) {}

Testbed::~Testbed() {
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

std::string Testbed::standIn(std::string_view name) const {
  return os::joinPath(layout_.bin, standInName(name));
}

void Testbed::setEnv(const std::string& name, const std::string& value) {
  saved_.emplace_back(name, os::getEnv(name));
  os::setEnv(name, value);
}

}  // namespace sim
