// The platform operations on Windows: PowerShell for reading connections and
// rules and for elevation, netsh for changing the firewall, Edge or Chrome
// for the window. The same code runs on other systems against stand-ins of
// those programs.
#pragma once

#include <chrono>

#include "windows/elevation.h"
#include "core/platform.h"
#include "windows/window.h"

// How long each PowerShell run may take before it is abandoned.
struct WindowsLimits {
  std::chrono::milliseconds scan{40'000};
  std::chrono::milliseconds rules{30'000};
  std::chrono::milliseconds admin = platform::kAdminLimit;
  std::chrono::milliseconds relaunch = platform::kRelaunchLimit;
};

class WindowsPlatform : public Platform {
 public:
  // `quit` ends the process when the app window is closed.
  explicit WindowsPlatform(QuitFn quit,
                           WindowsLimits limits = {},
                           platform::WindowOptions window = {});

  Result<std::vector<rawConn>> rawScan() override;
  Result<std::vector<Rule>> listRules() override;
  Status addBlock(const std::string& path, const std::string& name) override;
  Status removeRule(const std::string& name) override;
  bool isAdmin() override;
  Status relaunchElevated() override;
  void openUI(const std::string& url) override;

 private:
  QuitFn quit_;
  WindowsLimits limits_;
  platform::WindowOptions window_;
};
