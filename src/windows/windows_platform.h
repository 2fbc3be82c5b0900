// The platform operations on Windows: PowerShell for reading connections and
// rules and for elevation, netsh for changing the firewall, Edge or Chrome
// for the window. The same code runs on other systems against stand-ins of
// those programs.
#pragma once

#include <chrono>

#include "core/platform.h"
#include "windows/elevation.h"
#include "windows/process_images.h"
#include "windows/window.h"

// How long each PowerShell run may take before it is abandoned.
struct WindowsLimits {
  std::chrono::milliseconds scan{40'000};
  std::chrono::milliseconds rules{30'000};
  std::chrono::milliseconds admin = windows::kAdminLimit;
  std::chrono::milliseconds relaunch = windows::kRelaunchLimit;
  // How long a question about lifting blocks waits for its answer.
  std::chrono::milliseconds question = core::kConfirmLimit;
};

class WindowsPlatform : public core::Platform {
 public:
  // `quit` ends the process when the app window is closed.
  explicit WindowsPlatform(core::QuitFn quit, WindowsLimits limits = {},
                           windows::WindowOptions window = {}, windows::ImageSources images = {});

  // The scan's rows, with each process's path as the system names its image
  // (windows/process_images.h).
  Result<std::vector<core::rawConn>> rawScan() override;
  Result<std::vector<core::Rule>> listRules() override;
  Result<core::BlockOutcome> addBlock(const std::string& path, const std::string& name) override;
  Status removeRule(const std::string& name) override;
  bool isAdmin() override;
  Status relaunchElevated() override;
  void openUI(const std::string& url, const std::function<void()>& toDefaultBrowser) override;
  Result<core::Consent> confirmUnblock(const core::UnblockQuestion& question) override;

 private:
  core::QuitFn quit_;
  WindowsLimits limits_;
  windows::WindowOptions window_;
  windows::ImageSources images_;
};
