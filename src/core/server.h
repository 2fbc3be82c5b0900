// The state of one running instance and its request-time operations: the
// guard in front of the API, the JSON replies and the handlers of every
// route. A handler is a function from the request to its reply; adding an
// endpoint means one method here, its file, and one line in routes().
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "core/apps.h"
#include "core/firewall_state.h"
#include "core/history.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/question_gate.h"
#include "core/resolver.h"
#include "core/rule_book.h"
#include "core/signers.h"
#include "http/message.h"
#include "text/json_writer.h"

namespace core {

// What a server is made from; main fills it once.
struct ServerSetup {
  std::string token;  // 32 lower-case hex digits
  // The page's URL carries `code`, good for one page request; that request
  // gets the cookie `session`, which opens the page from then on. Both are
  // 32 lower-case hex digits from the same source as the token.
  std::string code;
  std::string session;
  std::string host;    // the listener's address, "127.0.0.1:PORT"
  bool admin = false;  // the process has administrator rights
  ProgramFacts facts;  // the facts of the run (program_facts.h)
  Platform* platform = nullptr;
  ResolverFn lookup;      // reverse DNS for the resolver
  QuitFn quit;            // ends the process
  HistoryStore& history;  // the one store of the process; outlives the server
  // Told of every good rule listing that became the book, with the wall time
  // it began (RuleBook::Options::keep); empty: nothing is kept.
  std::function<void(const std::vector<Rule>&, std::chrono::system_clock::time_point)> keepRules =
      {};
  // Asks Windows about its firewall (os::readFirewall) when main's watch
  // refreshes `firewall`; empty: the verdict stays unknown.
  FirewallWatch::Ask firewall = {};
  // The signature check and the file stamp; empty: the operating system's.
  SignerCache::Options signers = {};
  // Every limit and wait of the server runs on it: the watchdog, the quit
  // delay, name lookups, the rule book's age and the signer cache's looks.
  std::shared_ptr<Clock> clock = realClock();
};

struct server : std::enable_shared_from_this<server> {
  explicit server(ServerSetup setup);
  static std::shared_ptr<server> create(ServerSetup setup);

  // Fixed at start-up; read without the lock.
  const std::string token;
  const std::string code;
  const std::string session;
  const std::string host;
  const bool admin;
  const ProgramFacts facts;
  const std::shared_ptr<Clock> clock;

  // Set by the one page request that spent the code.
  std::atomic<bool> codeSpent{false};
  // Set when the page goes to the default browser: its cookies reach every
  // program that serves on 127.0.0.1, of any user, so the session cookie is
  // neither set nor taken, and the code alone opens the page, once.
  std::atomic<bool> sessionWithheld{false};

  // Guards the four fields below. Held only to copy, look up or replace
  // them; never across a child process, a lookup, a wait, a log entry or
  // the building of a reply.
  std::mutex mu;
  std::unordered_set<std::string> lastPaths;
  std::chrono::steady_clock::time_point lastPing;
  bool pinged = false;
  // The false paths already logged, each with the path the system gave; at
  // most kMaxClaimsLogged, then begun anew (a claim is then logged once more).
  std::unordered_set<std::string> claimsLogged;
  static constexpr size_t kMaxClaimsLogged = 1000;

  // Collaborators, fixed at start-up. The resolver keeps the host-name
  // cache under a lock of its own.
  Platform& platform;
  Resolver resolver;
  const QuitFn quit;
  // Orders and locks its own updates (see history.h).
  HistoryStore& history;
  // The firewall's rules for the scan, the rules, the history and unblocking;
  // locks its own state (see rule_book.h).
  RuleBook ruleBook;
  // Whether the firewall enforces the tool's rules; asked by main's watch,
  // read by every scan (see firewall_state.h).
  FirewallWatch firewall;
  // One question about lifting blocks at a time, and a pause after a
  // refused one; locks its own state.
  QuestionGate questions;
  // Checks the programs' signatures on a thread of its own and tells the
  // history of each result; declared after the history, so it stops first.
  SignerCache signers;

  // The whole route table: "/" and the guarded API paths.
  http::Handler routes();

  // Admits a request only with the exact Host and the token in "X-Token".
  // A fault of `h` becomes a PANIC log entry and a fresh 500 error reply,
  // whatever `h` had built so far.
  http::Handler api(http::Handler h);

  // The page, for the Host of the listener and either the session cookie
  // or the unspent code in "t"; the request that spends the code gets the
  // cookie, unless the session is withheld. The page's head carries the
  // token for the page's script.
  http::Response handleIndex(const http::Request& r);
  http::Response handleScan(const http::Request& r);
  http::Response handleRules(const http::Request& r);
  http::Response handleBlock(const http::Request& r);
  http::Response handleUnblock(const http::Request& r);
  http::Response handleUnblockAll(const http::Request& r);
  http::Response handleHistory(const http::Request& r);
  http::Response handleSigners(const http::Request& r);
  http::Response handlePing(const http::Request& r);
  http::Response handleQuit(const http::Request& r);

  // Whether the rule `name` that addBlock found already there blocks `path`:
  // its own listing (RuleBook::current) must show a rule of that name for
  // that path. Otherwise the error that refuses the block.
  Status existingRuleBlocks(const std::string& path, const std::string& name);

  // Asks the user through the platform whether the blocks of `question` may
  // be lifted, one question at a time; `what` names them in the log. Nothing
  // when the user agreed; otherwise the 403 reply, after one log line.
  std::optional<http::Response> confirmUnblock(const UnblockQuestion& question,
                                               const std::string& what);

  // Every 3 seconds on `clock`: quits when the page fell silent
  // (watchdogVerdict), else writes the history if a write is due. Returns
  // only after quit has returned, which the program's quit never does.
  void watchdog();
};

// Whether the page sent `r` for its automatic refresh ("auto=1" in the
// query), which accepts a rule book up to a minute old.
bool automaticRefresh(const http::Request& r);

// The page's id of the refresh that `r` belongs to ("refresh=" in the
// query): the scan, rules and history requests of one refresh share one
// rule listing. Empty when there is none; nothing when it is not 1 to
// kMaxRefreshIdBytes letters, digits, '-' or '_'.
inline constexpr size_t kMaxRefreshIdBytes = 64;
std::optional<std::string> refreshId(const http::Request& r);

// What the watchdog decides at `now`: the quit reason, or nothing.
std::optional<std::string> watchdogVerdict(std::chrono::steady_clock::time_point now,
                                           std::chrono::steady_clock::time_point start, bool pinged,
                                           std::chrono::steady_clock::time_point lastPing);

// Byte-exact comparison whose duration does not depend on where the texts
// differ (a length difference fails at once).
bool constantTimeEqual(const std::string& a, const std::string& b);

// The name of the page's session cookie.
inline constexpr char kSessionCookie[] = "sitzung";

// The page, embedded at build time; holds "__TOKEN__" once, as the content
// of <meta name="x-token"> in its head.
extern const std::string_view indexPage;

}  // namespace core
