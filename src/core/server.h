// The state of one running instance and its request-time operations: the
// guard in front of the API, the JSON replies and the handlers of every route.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/apps.h"
#include "core/http.h"
#include "core/json_writer.h"
#include "platform/platform.h"

using SteadyClock = std::chrono::steady_clock;

// Ends the process with an exit code and a reason; `quit` of log.h in the
// program, a recorder in tests.
using QuitFn = std::function<void(int code, const std::string& reason)>;

// Reverse DNS for one address within a deadline: the host names found.
using ResolverFn = std::function<Result<std::vector<std::string>>(
    const std::string& address, std::chrono::milliseconds deadline)>;

// The system's resolver (os::reverseLookup). It cannot be cancelled: a lookup
// that overruns its deadline runs to its end and then counts as failed.
ResolverFn systemResolver();

struct server : std::enable_shared_from_this<server> {
  // Never change after start-up; read without the lock.
  std::string token;
  std::string host;
  bool admin = false;

  // The one lock of the program. Held only to copy, look up or replace the
  // four fields below; never across a child process, a lookup, a wait, a log
  // entry or a reply.
  std::mutex mu;
  std::unordered_set<std::string> lastPaths;
  std::unordered_map<std::string, std::string> hostCache;
  SteadyClock::time_point lastPing;
  bool pinged = false;

  // Collaborators, fixed at start-up.
  Platform* platform = nullptr;
  ResolverFn resolver;
  QuitFn quit;

  static std::shared_ptr<server> create(std::string token, std::string host, bool admin,
                                        Platform* platform, ResolverFn resolver, QuitFn quit);

  // The whole route table: "/" and the six guarded API paths.
  Handler routes();

  // Admits a request only with the exact Host and the token in "X-Token";
  // turns a fault of `h` into a PANIC log entry and a 500 reply.
  Handler api(Handler h);

  void handleIndex(Response& w, const Request& r);
  void handleScan(Response& w, const Request& r);
  void handleRules(Response& w, const Request& r);
  void handleBlock(Response& w, const Request& r);
  void handleUnblock(Response& w, const Request& r);
  void handlePing(Response& w, const Request& r);
  void handleQuit(Response& w, const Request& r);

  // Fills the Host of every Conn from hostCache, looking up the addresses not
  // yet cached (16 at a time, 1.5 s each, at most 3.5 s of waiting).
  void resolve(std::vector<App>& apps);

  // Checks every 3 seconds whether the page fell silent; never returns.
  void watchdog();
};

// What the watchdog decides at `now`: the quit reason, or nothing.
std::optional<std::string> watchdogVerdict(SteadyClock::time_point now,
                                           SteadyClock::time_point start, bool pinged,
                                           SteadyClock::time_point lastPing);

// The JSON reply form: headers, status, one compact value and a line feed.
void writeJSON(Response& w, int status, const json::Table& value);
void writeErr(Response& w, int status, const std::string& message);

// Byte-exact comparison whose duration does not depend on where the texts
// differ (a length difference fails at once).
bool constantTimeEqual(const std::string& a, const std::string& b);

// The page, embedded at build time; holds "__TOKEN__" once.
extern const std::string_view indexPage;
