// For tests: a simulated machine wired into the environment, so that the
// adapter finds the stand-ins exactly as it finds the real programs.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "sim/state.h"

namespace sim {

// Where the build put the stand-ins. BMP_SIM_BIN names the folder that holds
// the browser stand-in (sim/bin of the build) or the build's sim folder
// above it; the system programs lie in SystemRoot/System32 beside bin
// (powershell.exe in WindowsPowerShell/v1.0 there).
struct Layout {
  std::string bin;
  std::string systemRoot;
};
Result<Layout> findLayout();

// The system programs' paths below the system folder, each piece a name.
inline const std::vector<std::vector<std::string>> kSystemPrograms = {
    {"WindowsPowerShell", "v1.0", "powershell.exe"}, {"netsh.exe"}, {"rundll32.exe"}};

// For its lifetime: a fresh state folder, SystemRoot the simulated one and
// BMP_SIM_STATE the state folder. When it ends, the previous values come back
// and the state folder goes. On Windows the system folder is Windows' own:
// the stand-ins must have been copied into it (scripts/run-tests.sh does),
// which open() checks. Environment variables belong to the whole process:
// one Testbed at a time.
class Testbed {
 public:
  static Result<std::unique_ptr<Testbed>> open();
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  const State& state() const { return state_; }
  const Layout& layout() const { return layout_; }
  // The system folder the adapter uses.
  const std::string& systemFolder() const { return system_; }
  // Where the adapter finds the stand-in of that file name: the system
  // programs in the system folder, the browser in bin.
  std::string standIn(std::string_view name) const;

  // Sets a variable until the testbed ends.
  void setEnv(const std::string& name, const std::string& value);

 private:
  Testbed(Layout layout, State state);
  void removeState();

  Layout layout_;
  State state_;
  std::string system_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace sim
