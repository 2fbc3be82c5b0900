// Stand-in for powershell.exe. Accepts exactly the command line the adapter
// builds (six arguments, strict Base64 of UTF-16LE, the prelude, one of the
// known scripts) and answers from the state folder. Anything else fails with
// a "sim:" message and exit code 99.
//
// With engine.json in the state folder, a real PowerShell engine runs the
// scripts instead (sim/engine.h).
//
// A second, internal form `powershell.exe --sim-relay PROGRAM` is the
// elevated start: it runs PROGRAM -elevated with BMP_SIM_ELEVATED=1 and copies
// its output into the state folder.
#include <boost/json.hpp>
#include <chrono>
#include <optional>
#include <thread>

#include "base/ascii.h"
#include "base/utf16.h"
#include "core/rule_naming.h"
#include "os/child.h"
#include "os/files.h"
#include "os/process.h"
#include "sim/engine.h"
#include "sim/faults.h"
#include "sim/state.h"
#include "windows/scripts.h"

namespace {

using sim::die;

constexpr std::string_view kPrelude =
    "[Console]::OutputEncoding=[System.Text.Encoding]::UTF8; "
    "$ProgressPreference='SilentlyContinue'; ";
static_assert(kPrelude.size() == 96);

constexpr std::string_view kAdminScript =
    "([Security.Principal.WindowsPrincipal][Security.Principal.WindowsIdentity]::"
    "GetCurrent()).IsInRole([Security.Principal.WindowsBuiltInRole]::Administrator)";
constexpr std::string_view kRelaunchHead =
    "\ntry { $PSModuleAutoLoadingPreference='None'; Import-Module -Name "
    "\"$PSHOME\\Modules\\Microsoft.PowerShell.Management\" -ErrorAction Stop\n"
    "Start-Process -FilePath '";
constexpr std::string_view kRelaunchTail =
    " -ArgumentList '-elevated' -Verb RunAs -ErrorAction Stop } catch { exit 1 }\n";

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard Base64 with padding and nothing else: no line breaks, no URL
// alphabet, no stray bits in the last group.
std::string decodeBase64(std::string_view s) {
  if (s.empty() || s.size() % 4 != 0) die("powershell: Base64 length " + std::to_string(s.size()));
  std::string out;
  for (size_t i = 0; i < s.size(); i += 4) {
    const bool last = i + 4 == s.size();
    size_t pad = 0;
    uint32_t group = 0;
    for (size_t k = 0; k < 4; ++k) {
      const char c = s[i + k];
      if (c == '=' && last && k >= 2 && (k == 3 || s[i + 3] == '=')) {
        ++pad;
        group <<= 6;
        continue;
      }
      const int v = base64Value(c);
      if (v < 0 || pad > 0) die("powershell: not strict Base64 at " + std::to_string(i + k));
      group = (group << 6) | uint32_t(v);
    }
    if ((pad == 1 && (group & 0xFF)) || (pad == 2 && (group & 0xFFFF))) {
      die("powershell: Base64 with stray bits");
    }
    for (size_t k = 0; k < 3 - pad; ++k) out += char((group >> (16 - 8 * k)) & 0xFF);
  }
  return out;
}

std::string decodeUtf16le(const std::string& bytes) {
  if (bytes.size() % 2 != 0) die("powershell: odd number of UTF-16 bytes");
  std::u16string units;
  for (size_t i = 0; i < bytes.size(); i += 2) {
    units += char16_t(uint8_t(bytes[i]) | (uint8_t(bytes[i + 1]) << 8));
  }
  if (!units.empty() && units[0] == 0xFEFF) die("powershell: byte-order mark in the command");
  for (size_t i = 0; i < units.size(); ++i) {
    const bool high = units[i] >= 0xD800 && units[i] <= 0xDBFF;
    const bool low = units[i] >= 0xDC00 && units[i] <= 0xDFFF;
    if (low) die("powershell: lone low surrogate");
    if (high) {
      if (i + 1 >= units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
        die("powershell: lone high surrogate");
      }
      ++i;
    }
  }
  return utf16ToUtf8(units);
}

// PowerShell's single quotation marks: the ASCII one and U+2018 to U+201B.
size_t quoteAt(std::string_view s) {
  if (s.starts_with("'")) return 1;
  for (std::string_view q : {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A", "\xE2\x80\x9B"}) {
    if (s.starts_with(q)) return q.size();
  }
  return 0;
}

// The one path a wildcard pattern matches, when every character of it stands
// for itself: escaped with a backtick, or alone in a class ("[e]"). A
// pattern that could match anything else fails.
std::string literalPath(std::string_view pattern) {
  std::string path;
  for (size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '`' && i + 1 < pattern.size()) {
      path += pattern[++i];
    } else if (c == '[' && i + 2 < pattern.size() && pattern[i + 2] == ']' &&
               pattern[i + 1] != '`' && pattern[i + 1] != '[' && pattern[i + 1] != ']') {
      path += pattern[i + 1];
      i += 2;
    } else if (c == '`' || c == '[' || c == ']' || c == '*' || c == '?') {
      die("powershell: the relaunch path is a wildcard pattern: " + std::string(pattern));
    } else {
      path += c;
    }
  }
  return path;
}

// The path of a relaunch script: the single-quoted text read as PowerShell
// reads it (two quotation marks in a row stand for the second one, a single
// one ends the string), then as the literal pattern it must be.
std::optional<std::string> relaunchPath(std::string_view script) {
  if (!script.starts_with(kRelaunchHead)) return std::nullopt;
  std::string_view rest = script.substr(kRelaunchHead.size());
  std::string path;
  while (!rest.empty()) {
    const size_t q = quoteAt(rest);
    if (q == 0) {
      path += rest.front();
      rest.remove_prefix(1);
      continue;
    }
    const size_t q2 = quoteAt(rest.substr(q));
    if (q2 == 0) {
      if (rest.substr(q) != kRelaunchTail) die("powershell: relaunch script ends wrongly");
      return literalPath(path);
    }
    path += rest.substr(q, q2);
    rest.remove_prefix(q + q2);
  }
  die("powershell: relaunch path is not closed");
}

std::string rulesAnswer(const sim::State& state, const sim::Costs& costs) {
  std::vector<sim::FirewallRule> rules;
  {
    sim::Lock lock(state);
    rules = state.rules();
  }
  // The listing walks every rule of the machine before its filter applies.
  const int64_t all = int64_t(rules.size()) + costs.foreignRules;
  std::this_thread::sleep_for(std::chrono::milliseconds(costs.perRuleMs * all));
  boost::json::array out;
  for (const sim::FirewallRule& r : rules) {
    // The listing's wildcard "<stem>*" ignores letter case.
    if (startsWithAsciiFold(r.name, core::ruleStem)) {
      out.push_back({{"name", r.name}, {"path", r.program}, {"enabled", r.enabled}});
    }
  }
  return boost::json::serialize(out) + "\r\n";
}

// Starts the elevated copy through a detached relay that holds none of our
// pipes, so whoever reads our output sees its end when we exit.
// Relay and copy start where we are, in the folder the program started us
// in: the system folder, however SystemRoot names it.
bool startElevated(const std::string& program) {
  if (!os::fileExists(program)) return false;
  auto self = os::executablePath();
  if (!self.ok()) return false;
  os::SpawnOptions options;
  options.hidden = true;
  options.detach = true;
  options.inheritFolder = true;
  return os::Process::start(self.value(), {"--sim-relay", program}, options).ok();
}

int relay(const sim::State& state, const std::string& program) {
  os::setEnv("BMP_SIM_ELEVATED", "1");
  os::SpawnOptions options;
  options.captureOutput = true;
  options.inheritFolder = true;
  auto started = os::Process::start(program, {"-elevated"}, options);
  if (!started.ok()) {
    state.append("elevated.stderr", "sim: relay: " + started.message() + "\n");
    return sim::kFailureExit;
  }
  os::Process& copy = *started.value();
  std::shared_ptr<os::Pipe> err = copy.takeStderr();
  std::thread errCopy([&state, err] {
    for (std::string b = err->read(); !b.empty(); b = err->read()) {
      state.append("elevated.stderr", b);
    }
  });
  std::unique_ptr<os::Pipe> out = copy.takeStdout();
  for (std::string b = out->read(); !b.empty(); b = out->read()) state.append("elevated.stdout", b);
  errCopy.join();
  copy.wait();
  return 0;
}

// The engine's answer. For the relaunch, the process block's Start-Process
// leaves the file it accepted to start in "elevated-start"; the elevated copy
// is then started as the native stand-in starts it.
int engineAnswer(const sim::Engine& engine, const sim::State& state,
                 const std::vector<std::string>& args, const std::string& op) {
  (void)os::removeFile(state.file("elevated-start"));
  const int code = sim::runInEngine(engine, state, args);
  if (op != "relaunch" || code != 0) return code;
  const std::string file = state.read("elevated-start");
  if (file.empty() || !startElevated(file)) die("powershell: no elevated copy to start");
  return code;
}

std::string checkCommandLine(const std::vector<std::string>& args) {
  static const std::vector<std::string> kFixed = {"-NoProfile", "-NonInteractive",
                                                  "-ExecutionPolicy", "Bypass", "-EncodedCommand"};
  if (args.size() != 6) {
    die("powershell: expected 6 arguments, got " + std::to_string(args.size()));
  }
  for (size_t i = 0; i < kFixed.size(); ++i) {
    if (args[i] != kFixed[i]) {
      die("powershell: argument " + std::to_string(i + 1) + " is " + args[i]);
    }
  }
  const std::string text = decodeUtf16le(decodeBase64(args[5]));
  if (!std::string_view(text).starts_with(kPrelude)) die("powershell: the prelude is missing");
  return text.substr(kPrelude.size());
}

}  // namespace

int simMain(const std::vector<std::string>& args) {
  const sim::State state = sim::State::fromEnv();
  if (args.size() == 2 && args[0] == "--sim-relay") return relay(state, args[1]);

  const std::string script = checkCommandLine(args);
  std::string op, out;
  std::vector<std::string> record;
  std::optional<std::string> path;
  if (script == kAdminScript) {
    op = "admin";
  } else if (script == windows::kScanScript) {
    op = "scan";
  } else if (script == windows::kRulesScript) {
    op = "rules";
  } else if ((path = relaunchPath(script))) {
    op = "relaunch";
  } else {
    die("powershell: unknown script: " + script.substr(0, 200));
  }
  record.push_back(op);
  if (path) record.push_back(*path);
  state.recordCall("powershell", record);

  if (const std::optional<sim::Engine> engine = sim::engineOf(state)) {
    if (op != "admin") return engineAnswer(*engine, state, args, op);
    sim::parseInEngine(*engine, script);  // it cannot run outside Windows
  }

  const sim::Costs costs = state.costs();
  std::this_thread::sleep_for(std::chrono::milliseconds(costs.startMs));
  const sim::Fault fault = state.fault(op);
  sim::delay(state, op, fault);
  int code = 0;
  if (op == "admin") {
    const bool admin = state.admin() || os::getEnv("BMP_SIM_ELEVATED") == "1";
    out = admin ? "True\r\n" : "False\r\n";
  } else if (op == "scan") {
    out = state.connectionsJson() + "\r\n";
  } else if (op == "rules") {
    out = rulesAnswer(state, costs);
  } else if (!state.elevationAccepted() || !startElevated(*path)) {
    code = 1;  // the script's catch block
  }
  return sim::answer(fault, out, code);
}
