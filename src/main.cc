// Start-up: flags, log, administrator test and hand-over to an elevated copy,
// the listener, the token, the server, the URL, the watchdog and the window;
// then serving until something calls quit.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <thread>

#include "base/clock.h"
#include "base/hex.h"
#include "core/flags.h"
#include "core/history_files.h"
#include "core/kept_book.h"
#include "core/log.h"
#include "core/server.h"
#include "http/listener.h"
#include "os/crypto.h"
#include "os/firewall.h"
#include "os/folder_rights.h"
#include "os/process.h"
#include "os/registry_watch.h"
#include "os/trusted_folders.h"
#include "windows/windows_platform.h"

namespace {

using core::Flags;
using core::HistoryStore;

using core::ProgramFacts;
using core::server;

constexpr auto kWindowDelay = std::chrono::milliseconds(300);

// 16 bytes of the system's random source as 32 lower-case hex digits: the
// token, the page's one-time code and its session cookie.
std::string randomHex() {
  uint8_t raw[16];
  Status st = os::randomBytes(raw, sizeof raw);
  if (!st.ok()) {
    // No secret from anything weaker than the system's random source.
    os::writeStderr("Fatal: " + st.message() + "\n");
    os::exitNow(1);
  }
  std::string text;
  for (uint8_t b : raw) appendHex(text, b);
  return text;
}

const char* boolText(bool b) { return b ? "true" : "false"; }

// What the program list and the protection policy need to know of this run,
// read from the process once.
ProgramFacts readProgramFacts() {
  ProgramFacts facts;
  facts.windowsDir = core::windowsDir(os::getEnv("SystemRoot"));
  // The running image does not move; without its path nothing is protected
  // as this program itself.
  auto own = os::executablePath();
  if (own.ok()) facts.ownPath = own.value();
  for (const std::string& folder : os::systemProgramFolders()) {
    facts.systemFolders.push_back(core::lowerFolder(folder));
  }
  facts.folderTrust = std::make_shared<core::FolderTrust>(os::usersMayWrite);
  return facts;
}

// The one history of the process; set once in main before any thread that
// could quit starts.
HistoryStore* history = nullptr;

// Every end of the program goes through here, so the history is written
// once more before the process goes.
[[noreturn]] void quitWithHistory(int code, const std::string& reason) {
  if (history) history->flush();
  core::quit(code, reason);
}

}  // namespace

int main(int argc, char** argv) {
  // Before anything loads a system DLL or opens a socket.
  os::takeSystemVariablesFromSystem();
  os::initProcess();
  std::vector<std::string> args = os::commandLine(argc, argv);
  if (!args.empty()) args.erase(args.begin());
  core::FlagParse parsed = core::parseFlags(args);
  if (parsed.outcome == core::FlagParse::kHelp) {
    os::writeStderr(parsed.message);
    return 0;
  }
  if (parsed.outcome == core::FlagParse::kBad) {
    os::writeStderr(parsed.message);
    return 2;
  }
  const Flags flags = parsed.flags;

  core::initLog();
  static WindowsPlatform platform(quitWithHistory);
  const bool admin = platform.isAdmin();
  core::logEntry(std::string("Start (elevated-Flag=") + boolText(flags.elevated) +
                 ", Admin=" + boolText(admin) + ")");

  if (!admin && !flags.elevated && platform.relaunchElevated().ok()) {
    os::exitNow(0);  // the elevated copy carries on
  }

  // Every limit, wait and date of the run comes from this one clock.
  const std::shared_ptr<Clock> clock = realClock();

  // Only the administrator copy writes the history; the other one reads it.
  // Of two administrator copies at once, the second only reads it too.
  static const core::HistoryFiles historyFiles =
      core::openHistoryFiles(admin, [](std::string_view m) { core::logEntry(m); });
  static HistoryStore store(HistoryStore::Options{.files = historyFiles.files.get(),
                                                  .clock = clock,
                                                  .log = {},
                                                  .readOnly = !historyFiles.writes});
  history = &store;

  // The rule book of the last run, when the firewall's rule store has not
  // been written since it was listed: the first list need not wait for a
  // listing. Only a copy that can read the store's time reads the book, and
  // only the copy that writes the history writes it.
  const auto logLine = [](std::string_view line) { core::logEntry(line); };
  const core::KeptStart kept =
      core::readKeptBook(*historyFiles.files, os::registryKeyWritten(os::kFirewallRulesKey),
                         clock->wallNow(), logLine);
  static std::optional<core::BookKeeper> keeper;
  if (historyFiles.writes) {
    keeper.emplace(core::BookKeeper::Options{
        .files = historyFiles.files.get(),
        .keyWritten = [] { return os::registryKeyWritten(os::kFirewallRulesKey); },
        .now = [clock] { return clock->wallNow(); },
        .log = logLine,
        .file = kept.file});
  }
  std::function<void(const std::vector<core::Rule>&, core::WallTime)> keepRules;
  if (keeper) {
    keepRules = [](const std::vector<core::Rule>& rules, core::WallTime listed) {
      keeper->keep(rules, listed);
    };
  }

  auto listener = http::Listener::listen("127.0.0.1", 0);
  if (!listener.ok())
    quitWithHistory(1, "Port konnte nicht geöffnet werden: " + listener.message());

  auto srv = server::create({.token = randomHex(),
                             .code = randomHex(),
                             .session = randomHex(),
                             .host = listener.value()->localAddress(),
                             .admin = admin,
                             .facts = readProgramFacts(),
                             .platform = &platform,
                             .lookup = core::systemResolver(clock),
                             .quit = quitWithHistory,
                             .history = store,
                             .keepRules = keepRules,
                             .firewall = os::readFirewall,
                             .clock = clock});
  http::Handler handler = srv->routes();
  // Changes to the firewall's own rule store, by anyone, outdate the rule
  // book; with that watch a book may live longer. Only the administrator copy
  // watches: it is the copy that blocks.
  if (admin) {
    auto watch = os::RegistryWatch::open(os::kFirewallRulesKey);
    if (watch.ok()) {
      std::thread([srv, w = std::shared_ptr<os::RegistryWatch>(std::move(watch.value()))] {
        core::followRuleChanges(
            srv->ruleBook, [&](std::chrono::milliseconds limit) { return w->wait(limit); },
            [](std::string_view line) { core::logEntry(line); });
      }).detach();
    }
  }
  // Whether the firewall enforces the rules: asked now, before the first
  // scan, and again when its policy changes, or every few minutes, as a new
  // network brings a profile of its own without a change of the policy.
  auto policyWatch = os::RegistryWatch::open(os::kFirewallPolicyKey);
  srv->firewall.refresh();
  std::thread([srv, clock, w = policyWatch.ok() ? std::move(policyWatch.value()) : nullptr] {
    if (w) {
      core::followFirewall(
          srv->firewall, [&](std::chrono::milliseconds limit) { return w->wait(limit); },
          [](std::string_view line) { core::logEntry(line); });
    }
    for (;;) {
      clock->waitFor(core::kFirewallRecheck);
      srv->firewall.refresh();
    }
  }).detach();
  // The first rule listing runs while the page loads; the first load shares
  // it, or, with the kept book, takes that and leaves the listing to confirm
  // it.
  if (kept.rules) srv->ruleBook.startFrom(*kept.rules);
  (void)srv->ruleBook.prefetch();

  // The URL reaches the browser's command line, where every program of the
  // user can read it: it carries the one-time code, never the token.
  const std::string url = "http://" + srv->host + "/?t=" + srv->code;
  os::writeStdout(url + "\n");

  std::thread([srv] { srv->watchdog(); }).detach();
  if (!flags.nobrowser) {
    std::thread([url, clock, srv] {
      clock->waitFor(kWindowDelay);
      platform.openUI(url, [srv] { srv->sessionWithheld = true; });
    }).detach();
  }

  // Serving returns only when the listener failed. Ended through quit like
  // every other end: the detached tasks may still be using the log and the
  // platform, so no static object is destroyed under them.
  Status served = listener.value()->serve(std::move(handler));
  quitWithHistory(1, "Server beendet: " + served.message());
}
