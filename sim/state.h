// The simulated Windows machine behind the stand-ins: a folder of small files
// (see README.md) that tests seed and read and the stand-ins act on. Every
// stand-in finds the folder through the environment variable BMP_SIM_STATE.
//
// This is a test instrument: when a file cannot be read or written, it says
// so on standard error ("sim: ...") and ends the process with code 99.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/platform.h"

namespace sim {

inline constexpr int kFailureExit = 99;

// Reports a broken expectation of the simulator and ends the process.
[[noreturn]] void die(const std::string& message);

// Fault injection for one operation: "admin", "relaunch", "scan", "rules"
// (powershell.exe) or "show", "add", "delete" (netsh.exe).
struct Fault {
  int64_t delayMs = 0;                    // before answering, with heartbeats
  std::optional<int64_t> exitCode;        // replaces the normal exit code
  std::optional<std::string> stdoutText;  // replaces the normal answer: any bytes
  std::string stderrText;                 // written as it is
  std::vector<std::string> clixml;        // error strings, written as CLIXML
  bool bom = false;                       // a UTF-8 byte-order mark first
  bool noop = false;                      // netsh: answer, change nothing
  bool stderrFirst = false;               // standard error before standard output
};

// What Windows charges for PowerShell: every start loads the runtime and
// its modules, and the rule listing enumerates every rule of the machine,
// whatever its filter. Nothing costs anything unless a test says so.
struct Costs {
  int64_t startMs = 0;       // per powershell.exe start
  int64_t perRuleMs = 0;     // per rule of the machine, for the rule listing
  int64_t foreignRules = 0;  // rules of other programs, beyond rules.json
};

// What Windows itself says about one process (images.json): the image it
// was started from and when, or that it refuses to tell.
struct ProcessFacts {
  std::string image;
  int64_t created = 0;  // 100 ns since 1601, as Windows counts
  bool denied = false;
};

// The maker's texts in a program file's version resource (versions.json).
struct VersionFacts {
  std::string company;
  std::string desc;
};

// One rule of the simulated firewall.
struct FirewallRule {
  std::string name;
  std::string program;
  std::string dir = "out";
  std::string action = "block";
  std::string profile = "any";
  std::string description;
  bool enabled = true;
};

// How a stand-in was started: its own path, its working folder and its
// environment, in the system's order; and the modules mapped into it when
// it began, as the system shows them.
struct Launch {
  std::string program;
  std::string folder;
  std::vector<std::pair<std::string, std::string>> environment;
  std::vector<std::string> modules;
};

class State {
 public:
  explicit State(std::string folder) : folder_(std::move(folder)) {}

  // A new, empty state folder under the system's temporary folder.
  static State createTemp();
  // The folder named by BMP_SIM_STATE.
  static State fromEnv();

  const std::string& folder() const { return folder_; }
  std::string file(std::string_view name) const;

  void setAdmin(bool admin) const;
  bool admin() const;
  void setElevation(bool accept) const;
  bool elevationAccepted() const;

  // The scan's answer: JSON text printed as it is, or built from records.
  void setConnections(std::string_view json) const;
  void setConnections(const std::vector<core::rawConn>& rows) const;
  std::string connectionsJson() const;

  // The machine's processes as Windows names them, by id. Once set, an id
  // without facts names no process; unset, every process is what the scan
  // says.
  void setProcesses(const std::vector<std::pair<int64_t, ProcessFacts>>& processes) const;
  // The version resources of the machine's program files, by path.
  void setVersions(const std::vector<std::pair<std::string, VersionFacts>>& files) const;
  // The folders standard users can write to (writable-folders.json).
  void setWritableFolders(const std::vector<std::string>& folders) const;

  // The simulated firewall. While stand-ins may run, read and change it
  // under a Lock.
  void setRules(const std::vector<FirewallRule>& rules) const;
  std::vector<FirewallRule> rules() const;

  // What Windows says of its firewall ("firewall.json", README.md): the
  // profiles in use, which are on, the products that own its rules. Read
  // by the Linux build's OS layer, which counts each question it asks in
  // "firewall-asks.txt".
  void setFirewall(std::string_view json) const;
  size_t firewallAsks() const;

  // "costs.json"; absent: no cost.
  void setCosts(const Costs& costs) const;
  Costs costs() const;

  void setFault(std::string_view op, const Fault& fault) const;
  void clearFault(std::string_view op) const;
  Fault fault(std::string_view op) const;

  // The browser stand-in ends after this time, or when closeWindow() is
  // called; without a lifetime it waits for closeWindow() alone.
  void setBrowserLifetime(std::chrono::milliseconds lifetime) const;
  std::optional<std::chrono::milliseconds> browserLifetime() const;
  void closeWindow() const;
  bool windowClosed() const;
  // The browser stand-in starts a copy of itself and ends at once, as a
  // browser started with administrator rights does; the copy holds
  // "lockfile" in the profile folder until its window closes.
  void setBrowserRelaunches() const;
  bool browserRelaunches() const;

  // The command lines the stand-ins received, per tool ("powershell",
  // "netsh", "rundll32", "browser"), oldest first. powershell records the
  // script it recognised ("admin", "scan", "rules", "relaunch" and the path).
  void recordCall(std::string_view tool, const std::vector<std::string>& args) const;
  std::vector<std::vector<std::string>> calls(std::string_view tool) const;

  // The user at the machine's screen, asked by the program before it lifts
  // blocks: "cancel", "unanswered" or "no-desktop" (no window can be shown);
  // empty: OK. The Linux build's OS layer reads the answer and records each
  // question ("questions.jsonl"); for the Windows build a test does both.
  void setAnswer(std::string_view answer) const;
  struct Question {
    std::string title, text;
  };
  std::vector<Question> questions() const;
  // The notices the program showed the user, oldest first
  // ("notices.jsonl", written like the questions).
  std::vector<Question> notices() const;

  // The account signed in at the desktop, whose shell's rights the elevated
  // copy takes for its window ("desktop-user.json"): another user than the
  // program's, with its profile folder. Without it the program's own user
  // sits at the desktop. setNoDesktopShell: no desktop shell runs, so
  // nobody's rights can be taken.
  void setDesktopUser(std::string_view name, std::string_view profile) const;
  void setNoDesktopShell() const;
  struct DesktopUser {
    std::string name, profile;
  };
  // The other user; std::nullopt without one (or without a shell).
  std::optional<DesktopUser> desktopUser() const;

  // Every start of a stand-in, by its file name ("powershell.exe",
  // "netsh.exe", "rundll32.exe", "msedge.exe", "chrome.exe"), oldest first.
  // The shared entry point records the running process.
  void recordLaunch() const;
  std::vector<Launch> launches(std::string_view fileName) const;

  // One beat per 50 ms while an operation's delay runs: a killed stand-in
  // stops beating.
  void beat(std::string_view op) const;
  int64_t heartbeats(std::string_view op) const;

  // Standard output of the elevated copy started by the relaunch.
  std::string elevatedStdout() const;

  std::string read(std::string_view name) const;  // empty when absent
  void write(std::string_view name, std::string_view bytes) const;
  void append(std::string_view name, std::string_view bytes) const;

 private:
  std::string folder_;
};

// Holds the state folder's lock, shared by all stand-ins and the tests:
// netsh changes the firewall under it.
class Lock {
 public:
  explicit Lock(const State& state);
  ~Lock();
  Lock(const Lock&) = delete;
  Lock& operator=(const Lock&) = delete;

 private:
  std::string dir_;
};

std::string rulesToJson(const std::vector<FirewallRule>& rules);
std::vector<FirewallRule> rulesFromJson(std::string_view json);

}  // namespace sim
