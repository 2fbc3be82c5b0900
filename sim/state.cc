/*
 * Keeps a simulated machine in one folder of small files shared by several processes. Settings are
 * written as whole files and read afresh at each call, so a change shows up in other processes at
 * once, and a missing file stands for a default. Calls, launches and heartbeats are appended
 * instead, and their readers parse or count what has piled up. Lock makes processes take turns;
 * recording and reading calls or launches takes it inside, while reading and writing the rules
 * leaves it to the caller. Malformed JSON ends the process through die.
 */
#include "sim/state.h"

#include <algorithm>
#include <boost/json.hpp>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "base/hex.h"
#include "base/utf8.h"
#include "os/crypto.h"
#include "os/files.h"
#include "os/process.h"

namespace sim {

namespace fs = std::filesystem;
namespace bj = boost::json;

namespace {

// Going through u8string makes the path read as UTF-8; a plain string would be taken in the code
// page on Windows and garble non-ASCII names.
fs::path toPath(const std::string& utf8) {
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

std::string hex(const uint8_t* bytes, size_t n) {
  std::string out;
  for (size_t i = 0; i < n; ++i) appendHex(out, bytes[i]);
  return out;
}

// The error_code form of parse does not throw on bad syntax, so the message can name the file or
// list it came from.
bj::value parseJson(std::string_view text, const std::string& what) {
  boost::system::error_code ec;
  bj::value v = bj::parse(text, ec);
  if (ec) die("bad JSON in " + what + ": " + ec.message());
  return v;
}

// A missing member and one of another type both give an empty string; callers that must tell
// "absent" from "empty" check the key themselves.
std::string str(const bj::object& o, std::string_view key) {
  const bj::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

bool isUtf8(std::string_view s) {
  char32_t cp;
  for (size_t i = 0; i < s.size();) {
    const int n = utf8::decode(s, i, &cp);
    // Zero counts as an invalid sequence. It must end the loop, because i would no longer advance.
    if (n == 0) return false;
    i += static_cast<size_t>(n);
  }
  return true;
}

std::string fromHex(std::string_view digits, const std::string& what) {
  std::string out;
  for (size_t i = 0; i + 1 < digits.size(); i += 2) {
    const int hi = hexValue(digits[i]), lo = hexValue(digits[i + 1]);
    if (hi < 0 || lo < 0) break;
    out += static_cast<char>(hi << 4 | lo);
  }
  // Catches both ways the loop falls short: "4G" stops with no bytes (0 against 2 digits), and
  // "414" gives one byte and leaves a digit over (2 against 3).
  if (out.size() * 2 != digits.size()) die("bad hex digits in " + what);
  return out;
}

}  // namespace

// Callers treat this as not returning and use values right after a failed check without another
// test.
void die(const std::string& message) {
  os::writeStderr("sim: " + message + "\n");
  os::exitNow(kFailureExit);
}

State State::createTemp() {
  uint8_t random[8];
  if (!os::randomBytes(random, sizeof random).ok()) die("no random bytes");
  // Eight random bytes become 16 hex digits, so runs side by side get folders of their own.
  const std::string folder = os::joinPath(os::tempDir(), "bmp-sim-" + hex(random, 8));
  if (!os::makeDirs(folder).ok()) die("cannot create " + folder);
  return State(folder);
}

State State::fromEnv() {
  const std::string folder = os::getEnv("BMP_SIM_STATE");
  if (folder.empty()) die("BMP_SIM_STATE is not set");
  return State(folder);
}

std::string State::file(std::string_view name) const {
  return os::joinPath(folder_, std::string(name));
}

// A missing file and an empty one both give "", which the getters take as "not set". Binary mode
// keeps the bytes as they are, so sizes and line ends can be relied on.
std::string State::read(std::string_view name) const {
  std::ifstream in(toPath(file(name)), std::ios::binary);
  if (!in) return "";
  std::ostringstream all;
  all << in.rdbuf();
  return all.str();
}

void State::write(std::string_view name, std::string_view bytes) const {
  // Written aside and renamed, so a reader never sees half a file.
  const std::string target = file(name);
  // The name is the same for every writer of this file, so writers of one file must take turns, as
  // the rules' writers do under Lock.
  const std::string temp = target + ".new";
  {
    // The inner block closes the stream before the rename; Windows would refuse to rename a file
    // still open this way.
    std::ofstream out(toPath(temp), std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    if (!out) die("cannot write " + temp);
  }
  std::error_code ec;
  fs::rename(toPath(temp), toPath(target), ec);
  if (ec) die("cannot rename " + temp + ": " + ec.message());
}

void State::append(std::string_view name, std::string_view bytes) const {
  std::ofstream out(toPath(file(name)), std::ios::binary | std::ios::app);
  out.write(bytes.data(), std::streamsize(bytes.size()));
  // Without the flush the bytes could still sit in the buffer, and the check below would miss a
  // failed write.
  out.flush();
  if (!out) die("cannot append to " + file(name));
}

void State::setAdmin(bool admin) const { write("admin", admin ? "true" : "false"); }
// Only the exact text counts, so a state in which nothing was set is not an administrator.
bool State::admin() const { return read("admin") == "true"; }

void State::setElevation(bool accept) const { write("elevation", accept ? "accept" : "decline"); }
bool State::elevationAccepted() const { return read("elevation") == "accept"; }

void State::setConnections(std::string_view json) const { write("connections.json", json); }

// Builds the listing from rows and hands it to the overload above, which stores any text
// unchecked.
void State::setConnections(const std::vector<core::rawConn>& rows) const {
  bj::array list;
  for (const core::rawConn& c : rows) {
    list.push_back(bj::object{{"procid", c.PID},
                              {"name", c.Name},
                              {"path", c.Path},
                              {"company", c.Company},
                              {"desc", c.Desc},
                              {"window", c.Window},
                              {"remote", c.Remote},
                              {"port", c.Port}});
  }
  setConnections(bj::serialize(list));
}

// JSON keys are strings, so the process number is written as text; a number given twice keeps its
// last entry. A denied process carries only the refusal, without image or creation time.
void State::setProcesses(const std::vector<std::pair<int64_t, ProcessFacts>>& processes) const {
  bj::object all;
  for (const auto& [pid, p] : processes) {
    all[std::to_string(pid)] = p.denied ? bj::object{{"denied", "Zugriff verweigert"}}
                                        : bj::object{{"image", p.image}, {"created", p.created}};
  }
  write("images.json", bj::serialize(all));
}

void State::setVersions(const std::vector<std::pair<std::string, VersionFacts>>& files) const {
  bj::object all;
  for (const auto& [path, v] : files)
    all[path] = bj::object{{"company", v.company}, {"desc", v.desc}};
  write("versions.json", bj::serialize(all));
}

void State::setWritableFolders(const std::vector<std::string>& folders) const {
  bj::array all;
  for (const std::string& f : folders) all.push_back(bj::string(f));
  write("writable-folders.json", bj::serialize(all));
}

// Passes the stored text on unparsed, so a listing that is not valid JSON reaches the reader just
// as it was set.
std::string State::connectionsJson() const {
  const std::string json = read("connections.json");
  return json.empty() ? "[]" : json;
}

std::string rulesToJson(const std::vector<FirewallRule>& rules) {
  bj::array list;
  for (const FirewallRule& r : rules) {
    list.push_back(bj::object{{"name", r.name},
                              {"program", r.program},
                              {"dir", r.dir},
                              {"action", r.action},
                              {"profile", r.profile},
                              {"description", r.description},
                              {"enabled", r.enabled}});
  }
  return bj::serialize(list);
}

std::vector<FirewallRule> rulesFromJson(std::string_view json) {
  std::vector<FirewallRule> rules;
  if (json.empty()) return rules;
  const bj::value doc = parseJson(json, "rules.json");
  if (!doc.is_array()) die("rules.json is not an array");
  for (const bj::value& item : doc.get_array()) {
    if (!item.is_object()) die("rules.json holds a non-object");
    const bj::object& o = item.get_object();
    FirewallRule r;
    r.name = str(o, "name");
    r.program = str(o, "program");
    r.dir = str(o, "dir");
    r.action = str(o, "action");
    r.profile = str(o, "profile");
    r.description = str(o, "description");
    const bj::value* enabled = o.if_contains("enabled");
    r.enabled = enabled && enabled->is_bool() && enabled->get_bool();
    rules.push_back(std::move(r));
  }
  return rules;
}

// Replaces the whole list. To change it, hold one Lock from rules() to this call, or a rule saved
// in between is lost.
void State::setRules(const std::vector<FirewallRule>& rules) const {
  write("rules.json", rulesToJson(rules));
}

std::vector<FirewallRule> State::rules() const { return rulesFromJson(read("rules.json")); }

void State::setFirewall(std::string_view json) const { write("firewall.json", json); }

// Counts line ends, so an entry without its newline is not counted yet.
size_t State::firewallAsks() const {
  const std::string asks = read("firewall-asks.txt");
  return size_t(std::count(asks.begin(), asks.end(), '\n'));
}

void State::setCosts(const Costs& c) const {
  write("costs.json", bj::serialize(bj::object{{"start_ms", c.startMs},
                                               {"per_rule_ms", c.perRuleMs},
                                               {"foreign_rules", c.foreignRules}}));
}

// Members left out keep their defaults, but an unknown one ends the process, so a misspelt name
// cannot pass unnoticed as a cost that was never applied.
Costs State::costs() const {
  Costs c;
  const std::string text = read("costs.json");
  if (text.empty()) return c;
  const bj::value doc = parseJson(text, "costs.json");
  if (!doc.is_object()) die("costs.json is not an object");
  for (const auto& [key, value] : doc.get_object()) {
    // Turns down -1, but also 1.5 and 5.0, which parse as doubles, and numbers too large for
    // int64.
    if (!value.is_int64() || value.get_int64() < 0) {
      die("costs.json: " + std::string(key) + " is not a whole number of at least 0");
    }
    const int64_t n = value.get_int64();
    if (key == "start_ms") {
      c.startMs = n;
    } else if (key == "per_rule_ms") {
      c.perRuleMs = n;
    } else if (key == "foreign_rules") {
      c.foreignRules = n;
    } else {
      die("costs.json: unknown member " + std::string(key));
    }
  }
  return c;
}

void State::setFault(std::string_view op, const Fault& f) const {
  bj::object o{{"delay_ms", f.delayMs},
               {"stderr", f.stderrText},
               {"bom", f.bom},
               {"noop", f.noop},
               {"stderr_first", f.stderrFirst}};
  // Left out when not set, because 0 is a real replacement: it turns a failing answer into a
  // success.
  if (f.exitCode) o["exit_code"] = *f.exitCode;
  // JSON holds only UTF-8: other bytes (a code page's) go in hex.
  if (f.stdoutText && isUtf8(*f.stdoutText)) o["stdout"] = *f.stdoutText;
  // A lone byte FC (ü in Windows-1252) is not UTF-8, so it is stored as two hex digits. One text
  // goes into either "stdout" or "stdout_hex", not both.
  if (f.stdoutText && !isUtf8(*f.stdoutText)) {
    o["stdout_hex"] =
        hex(reinterpret_cast<const uint8_t*>(f.stdoutText->data()), f.stdoutText->size());
  }
  bj::array clixml;
  for (const std::string& s : f.clixml) clixml.emplace_back(s);
  o["clixml"] = std::move(clixml);
  write("fault-" + std::string(op) + ".json", bj::serialize(o));
}

// The error code is ignored on purpose: clearing a fault that was never set is no failure.
void State::clearFault(std::string_view op) const {
  std::error_code ec;
  fs::remove(toPath(file("fault-" + std::string(op) + ".json")), ec);
}

Fault State::fault(std::string_view op) const {
  Fault f;
  const std::string name = "fault-" + std::string(op) + ".json";
  const std::string text = read(name);
  if (text.empty()) return f;
  const bj::value doc = parseJson(text, name);
  if (!doc.is_object()) die(name + " is not an object");
  const bj::object& o = doc.get_object();
  // Nothing when the member is absent or not an integer, which lets delay_ms fall back to 0 and
  // exit_code stay unset.
  const auto number = [&](std::string_view key) -> std::optional<int64_t> {
    const bj::value* v = o.if_contains(key);
    return v && v->is_int64() ? std::optional<int64_t>(v->get_int64()) : std::nullopt;
  };
  f.delayMs = number("delay_ms").value_or(0);
  f.exitCode = number("exit_code");
  // Tests for the member rather than for text: "stdout":"" is a replacement that makes answer
  // print nothing, while no member keeps the normal output.
  if (o.contains("stdout")) f.stdoutText = str(o, "stdout");
  if (o.contains("stdout_hex")) f.stdoutText = fromHex(str(o, "stdout_hex"), name);
  f.stderrText = str(o, "stderr");
  if (const bj::value* v = o.if_contains("clixml"); v && v->is_array()) {
    for (const bj::value& s : v->get_array()) {
      if (s.is_string()) f.clixml.emplace_back(s.get_string());
    }
  }
  if (const bj::value* v = o.if_contains("bom"); v && v->is_bool()) f.bom = v->get_bool();
  if (const bj::value* v = o.if_contains("noop"); v && v->is_bool()) f.noop = v->get_bool();
  if (const bj::value* v = o.if_contains("stderr_first"); v && v->is_bool()) {
    f.stderrFirst = v->get_bool();
  }
  return f;
}

void State::setBrowserLifetime(std::chrono::milliseconds lifetime) const {
  write("browser-lifetime-ms", std::to_string(lifetime.count()));
}

std::optional<std::chrono::milliseconds> State::browserLifetime() const {
  const std::string text = read("browser-lifetime-ms");
  if (text.empty()) return std::nullopt;
  return std::chrono::milliseconds(std::stoll(text));
}

// The file's presence is the signal and its content stays empty, so it is tested with fileExists;
// read could not tell it from a missing file.
void State::closeWindow() const { write("close-window", ""); }
bool State::windowClosed() const { return os::fileExists(file("close-window")); }
void State::setBrowserRelaunches() const { write("browser-relaunches", ""); }
bool State::browserRelaunches() const { return os::fileExists(file("browser-relaunches")); }

// One JSON array per line. Serializing escapes line breaks inside arguments, so a line is always
// one whole call. Takes the lock itself, so it must not be called while the caller holds one.
void State::recordCall(std::string_view tool, const std::vector<std::string>& args) const {
  bj::array line;
  for (const std::string& a : args) line.emplace_back(a);
  Lock lock(*this);
  append("calls-" + std::string(tool) + ".jsonl", bj::serialize(line) + "\n");
}

std::vector<std::vector<std::string>> State::calls(std::string_view tool) const {
  std::string text;
  {
    // Held only for the read, so no half-written line is seen and parsing does not keep the tools
    // waiting.
    Lock lock(*this);
    text = read("calls-" + std::string(tool) + ".jsonl");
  }
  std::vector<std::vector<std::string>> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const bj::value doc = parseJson(line, "calls of " + std::string(tool));
    std::vector<std::string> args;
    for (const bj::value& a : doc.as_array()) args.emplace_back(a.as_string());
    out.push_back(std::move(args));
  }
  return out;
}

// An empty answer removes the file, so a reader finds none rather than an empty one.
void State::setAnswer(std::string_view answer) const {
  if (answer.empty()) {
    (void)os::removeFile(file("answer"));
    return;
  }
  write("answer", answer);
}

namespace {

// Both members are required: at() throws when one is missing, where str would have given an empty
// string.
std::vector<State::Question> titledLines(const std::string& text, const std::string& what) {
  std::vector<State::Question> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const bj::value doc = parseJson(line, what);
    out.push_back(
        {std::string(doc.at("title").as_string()), std::string(doc.at("text").as_string())});
  }
  return out;
}

}  // namespace

std::vector<State::Question> State::questions() const {
  return titledLines(read("questions.jsonl"), "questions");
}

std::vector<State::Question> State::notices() const {
  return titledLines(read("notices.jsonl"), "notices");
}

void State::setDesktopUser(std::string_view name, std::string_view profile) const {
  bj::object o;
  o["name"] = name;
  o["profile"] = profile;
  write("desktop-user.json", bj::serialize(o));
}

// Written without a name, so desktopUser() returns nothing, just as when no file exists; only a
// reader of the file itself can tell the two apart.
void State::setNoDesktopShell() const { write("desktop-user.json", R"({"shell":false})"); }

std::optional<State::DesktopUser> State::desktopUser() const {
  const std::string text = read("desktop-user.json");
  if (text.empty()) return std::nullopt;
  const bj::value doc = parseJson(text, "desktop-user.json");
  const bj::object& o = doc.as_object();
  if (!o.contains("name")) return std::nullopt;
  return DesktopUser{str(o, "name"), str(o, "profile")};
}

void State::recordLaunch() const {
  auto self = os::executablePath();
  if (!self.ok()) die("launch: " + self.message());
  const std::string& program = self.value();
  // "C:\x\netsh.exe" gives "netsh.exe". Without a separator, find_last_of returns npos, and adding
  // 1 wraps to 0, which keeps the whole name.
  const std::string fileName = program.substr(program.find_last_of("\\/") + 1);
  const std::u8string cwd = std::filesystem::current_path().u8string();
  bj::array env;
  // Pairs in an array, not members of an object, so order and repeated names survive.
  for (const auto& [name, value] : os::environment()) {
    bj::array pair;
    pair.emplace_back(name);
    pair.emplace_back(value);
    env.push_back(std::move(pair));
  }
  bj::array modules;
  for (const std::string& module : os::loadedModules()) modules.emplace_back(module);
  bj::object line{{"program", program},
                  {"folder", std::string(cwd.begin(), cwd.end())},
                  {"environment", std::move(env)},
                  {"modules", std::move(modules)}};
  // Taken only once everything is gathered, so other processes wait just for the append.
  Lock lock(*this);
  append("launches-" + fileName + ".jsonl", bj::serialize(line) + "\n");
}

// The name must be the program's file name with its extension, as recordLaunch cut it from the
// path.
std::vector<Launch> State::launches(std::string_view fileName) const {
  std::string text;
  {
    Lock lock(*this);
    text = read("launches-" + std::string(fileName) + ".jsonl");
  }
  std::vector<Launch> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const bj::object doc = parseJson(line, "launches of " + std::string(fileName)).as_object();
    Launch launch{str(doc, "program"), str(doc, "folder"), {}, {}};
    for (const bj::value& pair : doc.at("environment").as_array()) {
      launch.environment.emplace_back(pair.as_array().at(0).as_string(),
                                      pair.as_array().at(1).as_string());
    }
    for (const bj::value& module : doc.at("modules").as_array()) {
      launch.modules.emplace_back(module.as_string());
    }
    out.push_back(std::move(launch));
  }
  return out;
}

// One byte per beat and no separator, so the file's size is the count: a delay of 200 ms, beating
// every 50, leaves about four.
void State::beat(std::string_view op) const { append("heartbeat-" + std::string(op), "."); }

int64_t State::heartbeats(std::string_view op) const {
  return int64_t(read("heartbeat-" + std::string(op)).size());
}

// The relay appends here while the elevated copy is still running, so the text may be incomplete
// until that copy has ended.
std::string State::elevatedStdout() const { return read("elevated.stdout"); }

// Not reentrant: a second Lock on the same state in one process would wait for itself until the
// deadline.
Lock::Lock(const State& state) : dir_(state.file("lock")) {
  // Creating a folder is atomic on every system: whoever creates it holds
  // the lock.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (true) {
    std::error_code ec;
    // False means either that the folder exists or that it could not be created. Both are retried,
    // and the deadline ends the wait, for instance when a killed holder left its folder behind.
    if (fs::create_directory(toPath(dir_), ec)) return;
    if (std::chrono::steady_clock::now() > deadline) die("lock held too long: " + dir_);
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Runs only for a holder, since the constructor returns only once it made the folder. The error
// code keeps the destructor from throwing if the state folder is already gone.
Lock::~Lock() {
  std::error_code ec;
  fs::remove(toPath(dir_), ec);
}

}  // namespace sim
