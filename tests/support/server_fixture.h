// Test helpers for the server: a fake platform, a server made for a test,
// and the loopback listener (loopback_listener.h) to serve it.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <map>
#include <mutex>
#include <thread>

#include "core/server.h"
#include "os/process.h"
#include "tests/support/http_client.h"
#include "tests/support/loopback_listener.h"
#include "tests/support/memory_files.h"
#include "tests/support/quit_recorder.h"

namespace core {

// The loopback listener, for the server's tests.
using http::LoopbackServer;
using http::RawReply;

// A platform whose answers the test sets and whose calls it reads back.
class FakePlatform : public Platform {
 public:
  std::mutex mu;
  Result<std::vector<rawConn>> scanResult = std::vector<rawConn>{};
  Result<std::vector<Rule>> rulesResult = std::vector<Rule>{};
  Result<BlockOutcome> addResult = BlockOutcome::created;
  std::map<std::string, Status> removeResults;  // by name; default success
  std::vector<std::string> calls;               // "addBlock <path> | <name>", "removeRule <name>"
  // Run at the start of rawScan and listRules, without the lock; set them
  // before the first call.
  std::function<void()> onScan, onListing;
  // The answer to every question about lifting blocks, and the questions
  // asked; onQuestion runs first, without the lock (set it before the first
  // call).
  Result<Consent> consent = Consent::given;
  std::vector<UnblockQuestion> questions;
  std::function<void()> onQuestion;
  // Whether openUI handed the URL to the default browser.
  bool defaultBrowser = false;

  Result<std::vector<rawConn>> rawScan() override {
    if (onScan) onScan();
    std::lock_guard<std::mutex> l(mu);
    calls.push_back("rawScan");
    return scanResult;
  }
  Result<std::vector<Rule>> listRules() override {
    if (onListing) onListing();
    std::lock_guard<std::mutex> l(mu);
    calls.push_back("listRules");
    return rulesResult;
  }
  Result<BlockOutcome> addBlock(const std::string& path, const std::string& name) override {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back("addBlock " + path + " | " + name);
    return addResult;
  }
  Status removeRule(const std::string& name) override {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back("removeRule " + name);
    auto it = removeResults.find(name);
    return it == removeResults.end() ? Status{} : it->second;
  }
  bool isAdmin() override { return true; }
  Status relaunchElevated() override { return fail("not here"); }
  void openUI(const std::string&, const std::function<void()>& toDefaultBrowser) override {
    if (defaultBrowser) toDefaultBrowser();
  }
  Result<Consent> confirmUnblock(const UnblockQuestion& question) override {
    if (onQuestion) onQuestion();
    std::lock_guard<std::mutex> l(mu);
    calls.push_back("confirmUnblock");
    questions.push_back(question);
    return consent;
  }

  std::vector<std::string> callsStartingWith(const std::string& prefix) {
    std::lock_guard<std::mutex> l(mu);
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
};

// One established connection of the program at `path`.
inline rawConn connRow(const std::string& path, const std::string& remote = "8.8.8.8",
                       int64_t port = 443) {
  rawConn r;
  r.PID = 1;
  r.Name = "p";
  r.Path = path;
  r.Remote = remote;
  r.Port = port;
  return r;
}

// One connection for each of the programs at `paths`.
inline std::vector<rawConn> connRows(const std::vector<std::string>& paths) {
  std::vector<rawConn> rows;
  for (const std::string& path : paths) rows.push_back(connRow(path));
  return rows;
}

// A scan by `srv` that finds the programs at `paths` online.
inline void scanPrograms(server& srv, FakePlatform& platform,
                         const std::vector<std::string>& paths) {
  platform.scanResult = connRows(paths);
  ASSERT_EQ(srv.handleScan(http::Request{}).status(), 200);
}

// An empty history on files of its own.
struct MemoryHistory {
  explicit MemoryHistory(std::shared_ptr<Clock> clock = realClock())
      : store(HistoryStore::Options{
            .files = &files, .clock = std::move(clock), .log = [](std::string_view) {}}) {}
  MemoryFiles files;
  HistoryStore store;
};

inline const std::string kTestToken = "0123456789abcdef0123456789abcdef";
inline const std::string kTestCode = "c0dec0dec0dec0dec0dec0dec0dec0de";
inline const std::string kTestSession = "5e5510005e5510005e5510005e551000";

// A resolver that knows no names and answers at once.
inline ResolverFn noNames() {
  return [](const std::string&, std::chrono::milliseconds) -> Result<std::vector<std::string>> {
    return fail("no name");
  };
}

// A server for handler tests: the test token, the given host and rights, the
// fake platform, no names, quit calls into `quits`, and `clock` for the
// server and its history. The facts name a Windows folder of c:\windows\,
// its System32 and SysWOW64 as the system folders, and this test program as
// its own executable. `firewall` answers for Windows about its firewall when
// the server's FirewallWatch refreshes.
inline std::shared_ptr<server> testServer(FakePlatform& platform, const QuitRecorder& quits,
                                          bool admin = true, std::string host = "127.0.0.1:1",
                                          std::shared_ptr<Clock> clock = realClock(),
                                          FirewallWatch::Ask firewall = {}) {
  auto own = os::executablePath();
  // The server and an empty history of its own, which lives as long as the
  // server does.
  struct Owned {
    explicit Owned(std::shared_ptr<Clock> clock) : history(std::move(clock)) {}
    MemoryHistory history;
    std::shared_ptr<server> srv;
  };
  auto owned = std::make_shared<Owned>(clock);
  owned->srv = server::create({.token = kTestToken,
                               .code = kTestCode,
                               .session = kTestSession,
                               .host = std::move(host),
                               .admin = admin,
                               .facts = {windowsDir(""),
                                         own.ok() ? own.value() : "",
                                         {"c:\\windows\\system32\\", "c:\\windows\\syswow64\\"}},
                               .platform = &platform,
                               .lookup = noNames(),
                               .quit = quits.fn(),
                               .history = owned->history.store,
                               .firewall = std::move(firewall),
                               .clock = clock});
  return std::shared_ptr<server>(owned, owned->srv.get());
}

}  // namespace core
