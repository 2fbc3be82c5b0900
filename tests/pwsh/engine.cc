/*
 * Connects tests to a real PowerShell engine in two ways. EngineMachine passes data through state
 * files: its constructor writes engine.json and sets HOME, so it has to exist before a Served
 * starts the program; rows go in through the setters and start records come back through starts().
 * Served keeps the address and token of the opened page for its later HTTP calls. runEngine uses
 * no machine and starts the engine directly.
 */
#include "tests/pwsh/engine.h"

#include <filesystem>

#include "os/child.h"
#include "os/process.h"

namespace pwsh {

namespace bj = boost::json;

EngineMachine::EngineMachine() {
  const std::string engine = os::getEnv("BMP_PWSH"), block = os::getEnv("BMP_PWSH_BLOCK");
  // A missing path is reported but does not stop the constructor, so later failures of the program
  // may only be consequences of it.
  EXPECT_TRUE(fs::exists(u8(engine))) << "BMP_PWSH must name the PowerShell engine";
  EXPECT_TRUE(fs::exists(u8(block))) << "BMP_PWSH_BLOCK must name sim/pwsh/process-block.ps1";
  state().write(
      "engine.json",
      bj::serialize(bj::object{
          {"pwsh", engine}, {"dotnetRoot", os::getEnv("BMP_DOTNET_ROOT")}, {"block", block}}));
  const fs::path linuxHome = home() / "unix-home";
  fs::create_directories(linuxHome);
  bed().setEnv("HOME", str(linuxHome));
}

void EngineMachine::setTcp(const bj::array& rows) const {
  state().write("tcp.json", bj::serialize(rows));
}

void EngineMachine::setProcesses(const bj::array& rows) const {
  state().write("processes.json", bj::serialize(rows));
}

std::vector<bj::object> EngineMachine::starts() const {
  std::vector<bj::object> out;
  const std::string text = state().read("start-process.jsonl");
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    // A last line without a newline still counts: "{}\n{}" gives the records 0 to 2 and 3 to 5.
    if (end == std::string::npos) end = text.size();
    boost::system::error_code ec;
    bj::value v = bj::parse(std::string_view(text).substr(at, end - at), ec);
    EXPECT_FALSE(ec) << text;
    if (!ec && v.is_object()) out.push_back(v.as_object());
    at = end + 1;
  }
  return out;
}

fs::path EngineMachine::userModules() const {
  return u8(os::getEnv("HOME")) / ".local" / "share" / "powershell" / "Modules";
}

sim::FirewallRule rule(const std::string& name, const std::string& program, bool enabled) {
  sim::FirewallRule r;
  r.name = name;
  r.program = program;
  r.enabled = enabled;
  return r;
}

bj::object tcp(int64_t owner, const std::string& remote, int64_t port, const std::string& state) {
  return {
      {"OwningProcess", owner}, {"RemoteAddress", remote}, {"RemotePort", port}, {"State", state}};
}

Served::Served(const Machine& m) : run_(m, {"-nobrowser"}) {
  const std::string line = run_.urlLine(120s);
  url_ = openPage(line);
  EXPECT_FALSE(url_.token.empty()) << "URL line: " << line << run_.stderrText(1s) << m.log();
}

// Without a token there is no page to quit through. The request goes out before run_ is destroyed,
// as members outlive the destructor's body.
Served::~Served() {
  if (!url_.token.empty()) http(url_.host, "POST", "/api/quit", url_.token);
}

std::pair<int, bj::value> Served::get(const std::string& path) {
  Reply r = http(url_.host, "GET", path, url_.token);
  boost::system::error_code ec;
  // A body that is not JSON is reported and leaves v null, so a caller's at() on it throws.
  bj::value v = bj::parse(r.body, ec);
  EXPECT_FALSE(ec) << path << ": " << r.body;
  return {r.status, v};
}

EngineRun runEngine(const std::vector<std::string>& args) {
  os::SpawnOptions options;
  options.captureOutput = true;
  // Children never inherit DOTNET_* variables; the engine is told its runtime.
  const std::string dotnetRoot = os::getEnv("BMP_DOTNET_ROOT");
  if (!dotnetRoot.empty()) options.environment.emplace_back("DOTNET_ROOT", dotnetRoot);
  // Started where the test runs: it needs no simulated machine's system folder.
  options.inheritFolder = true;
  auto p = os::Process::start(os::getEnv("BMP_PWSH"), args, options);
  if (!p.ok()) {
    ADD_FAILURE() << p.message();
    return {};
  }
  // Both pipes get their collectors before the wait, since a child blocked on a full pipe would
  // not exit.
  Collector out(p.value()->takeStdout()), err(p.value()->takeStderr());
  os::ExitState end = p.value()->wait();
  return {end.exited ? end.code : -1, out.all(120s), err.all(120s)};
}

}  // namespace pwsh
