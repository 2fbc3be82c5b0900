#include "windows/windows_platform.h"

#include <utility>

#include "windows/elevation.h"
#include "windows/netsh.h"
#include "windows/powershell.h"
#include "windows/process_images.h"
#include "windows/scripts.h"
#include "windows/unblock_question.h"

namespace {

template <typename T>
Result<std::vector<T>> runListScript(std::string_view script, std::chrono::milliseconds limit) {
  auto out = windows::psRun(script, limit);
  if (!out.ok()) return out.error();
  return windows::parseList<T>(out.value());
}

}  // namespace

WindowsPlatform::WindowsPlatform(core::QuitFn quit, WindowsLimits limits,
                                 windows::WindowOptions window, windows::ImageSources images)
    : quit_(std::move(quit)), limits_(limits), window_(window), images_(std::move(images)) {}

Result<std::vector<core::rawConn>> WindowsPlatform::rawScan() {
  // The scan does not say when each process started. A process created
  // before the scan began and still running afterwards held its id all the
  // time in between, so it is the one the scan saw; one created later may
  // have taken the id of one that ended.
  const int64_t start = os::processClockNow();
  auto rows = runListScript<core::rawConn>(windows::kScanScript, limits_.scan);
  if (rows.ok()) windows::confirmImages(rows.value(), start, images_);
  return rows;
}

Result<std::vector<core::Rule>> WindowsPlatform::listRules() {
  return runListScript<core::Rule>(windows::kRulesScript, limits_.rules);
}

Result<core::BlockOutcome> WindowsPlatform::addBlock(const std::string& path,
                                                     const std::string& name) {
  return windows::addBlock(path, name);
}

Status WindowsPlatform::removeRule(const std::string& name) { return windows::removeRule(name); }

bool WindowsPlatform::isAdmin() { return windows::isAdmin(limits_.admin); }

Status WindowsPlatform::relaunchElevated() { return windows::relaunchElevated(limits_.relaunch); }

void WindowsPlatform::openUI(const std::string& url,
                             const std::function<void()>& toDefaultBrowser) {
  windows::WindowOptions options = window_;
  options.toDefaultBrowser = toDefaultBrowser;
  windows::openUI(url, quit_, options);
}

Result<core::Consent> WindowsPlatform::confirmUnblock(const core::UnblockQuestion& question) {
  return windows::confirmUnblock(question, limits_.question);
}
