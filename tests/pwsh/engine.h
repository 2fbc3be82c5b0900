// The pwsh suite: the real program against the simulator whose powershell.exe
// hands every script to a real PowerShell engine (sim/engine.h). The engine,
// the .NET installation and the process block come from BMP_PWSH,
// BMP_DOTNET_ROOT and BMP_PWSH_BLOCK (scripts/run-tests.sh sets them).
#pragma once

#include <boost/json.hpp>

#include "tests/e2e/program.h"

namespace pwsh {

using namespace e2e;

// A simulated machine in engine mode, with a HOME of its own (the engine's
// per-user module folder lies under it).
class EngineMachine : public Machine {
 public:
  EngineMachine();

  // The state files the simulator's modules and process block read.
  void setTcp(const boost::json::array& rows) const;
  void setProcesses(const boost::json::array& rows) const;
  // The records of the process block's Start-Process, oldest first.
  std::vector<boost::json::object> starts() const;
  // The engine's per-user module folder.
  fs::path userModules() const;
};

// A rule of the simulated firewall.
sim::FirewallRule rule(const std::string& name, const std::string& program, bool enabled = true);

// A connection row of tcp.json.
boost::json::object tcp(int64_t owner, const std::string& remote, int64_t port,
                        const std::string& state = "Established");

// A running program that serves; quits it when it ends.
class Served {
 public:
  Served(const Machine& m);
  ~Served();
  const Url& url() const { return url_; }
  // GET of an API path, its status and its decoded JSON body.
  std::pair<int, boost::json::value> get(const std::string& path);

 private:
  Instance run_;
  Url url_;
};

// The engine itself, run with `args`: its standard output and exit code.
struct EngineRun {
  int64_t code = -1;
  std::string out, err;
};
EngineRun runEngine(const std::vector<std::string>& args);

}  // namespace pwsh
