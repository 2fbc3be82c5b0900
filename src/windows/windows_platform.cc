#include "windows/windows_platform.h"

#include <utility>

#include "windows/elevation.h"
#include "windows/netsh.h"
#include "windows/powershell.h"
#include "windows/scripts.h"

namespace {

template <typename T>
Result<std::vector<T>> runListScript(std::string_view script, std::chrono::milliseconds limit) {
  auto out = platform::psRun(script, limit);
  if (!out.ok()) return out.error();
  return platform::parseList<T>(out.value());
}

}  // namespace

WindowsPlatform::WindowsPlatform(QuitFn quit, WindowsLimits limits,
                                 platform::WindowOptions window)
    : quit_(std::move(quit)), limits_(limits), window_(window) {}

Result<std::vector<rawConn>> WindowsPlatform::rawScan() {
  return runListScript<rawConn>(platform::kScanScript, limits_.scan);
}

Result<std::vector<Rule>> WindowsPlatform::listRules() {
  return runListScript<Rule>(platform::kRulesScript, limits_.rules);
}

Status WindowsPlatform::addBlock(const std::string& path, const std::string& name) {
  return platform::addBlock(path, name);
}

Status WindowsPlatform::removeRule(const std::string& name) {
  return platform::removeRule(name);
}

bool WindowsPlatform::isAdmin() { return platform::isAdmin(limits_.admin); }

Status WindowsPlatform::relaunchElevated() {
  return platform::relaunchElevated(limits_.relaunch);
}

void WindowsPlatform::openUI(const std::string& url) { platform::openUI(url, quit_, window_); }
