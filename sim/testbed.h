// For tests: a simulated machine wired into the environment, so that the
// adapter finds the stand-ins exactly as it finds the real programs.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/result.h"
#include "sim/state.h"

namespace sim {

// Where the stand-ins are. BMP_SIM_BIN names the folder that holds them
// (sim/bin of the build) or the build's sim folder above it; netsh.exe lies
// in SystemRoot/System32 beside bin.
struct Layout {
  std::string bin;
  std::string systemRoot;
};
Result<Layout> findLayout();

// A stand-in's file name on this system: "rundll32" is "rundll32.exe" on
// Windows; the other names carry ".exe" everywhere.
std::string standInName(std::string_view name);

// For its lifetime: a fresh state folder, PATH holding only the stand-ins'
// folder, SystemRoot the simulated one and BMP_SIM_STATE the state folder.
// When it ends, the previous values come back and the state folder goes.
// Environment variables belong to the whole process: one Testbed at a time.
class Testbed {
 public:
  static Result<std::unique_ptr<Testbed>> open();
  ~Testbed();
  Testbed(const Testbed&) = delete;
  Testbed& operator=(const Testbed&) = delete;

  const State& state() const { return state_; }
  const Layout& layout() const { return layout_; }
  std::string standIn(std::string_view name) const;

  // Sets a variable until the testbed ends.
  void setEnv(const std::string& name, const std::string& value);

 private:
  Testbed(Layout layout, State state);
  void removeState();

  Layout layout_;
  State state_;
  std::vector<std::pair<std::string, std::string>> saved_;
};

}  // namespace sim
