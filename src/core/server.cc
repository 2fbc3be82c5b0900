// The server record, the guard of the API routes, the page endpoint and
// liveness (ping, quit, watchdog).
#include "core/server.h"

#include <exception>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "os/process.h"

namespace core {

namespace {

// Also the rhythm in which the watchdog offers the history a chance to write; a passed limit is
// noticed up to one period late.
constexpr auto kCheckPeriod = std::chrono::seconds(3);
constexpr auto kSilenceLimit = std::chrono::seconds(150);
// Counted from the start of the watchdog and dropped for good once the first ping has come.
constexpr auto kFirstContactLimit = std::chrono::seconds(180);
constexpr auto kQuitDelay = std::chrono::milliseconds(300);

const char kInternalError[] =
    "Interner Fehler – Details in log.txt (%LocalAppData%\\Brandmauer-Posten)";
const char kPageRefused[] = "Nicht autorisiert. Bitte das Programm neu starten.";

// The page route's refusals: plain text that no browser takes for anything
// else.
http::Response plainError(int status, const std::string& message) {
  http::Response reply = http::plainReply(status, message);
  reply.setHeader("X-Content-Type-Options", "nosniff");
  return reply;
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here. The
// clock must therefore be declared before the members that are handed it, since setup.clock is
// empty once moved from.
server::server(ServerSetup setup)
    : token(std::move(setup.token)),
      code(std::move(setup.code)),
      session(std::move(setup.session)),
      host(std::move(setup.host)),
      admin(setup.admin),
      facts(std::move(setup.facts)),
      clock(std::move(setup.clock)),
      lastPing(clock->now()),
      platform(*setup.platform),
      resolver(std::move(setup.lookup), clock),
      quit(std::move(setup.quit)),
      history(setup.history),
      ruleBook({.list = [p = setup.platform] { return p->listRules(); },
                .clock = clock,
                .log = [](std::string_view line) { logEntry(line); },
                .keep = std::move(setup.keepRules)}),
      firewall(std::move(setup.firewall), [](std::string_view line) { logEntry(line); }),
      questions(clock),
      signers([&] {
        SignerCache::Options o = std::move(setup.signers);
        o.clock = clock;
        // The callback keeps the address of the history member, so history must outlive signers:
        // it has to be declared before it, as members are destroyed in reverse order.
        o.onResult = [h = &history](const std::string& path, const os::Signature& s) {
          h->noteSignature(path, s);
        };
        return o;
      }()) {}

// routes() and api() call shared_from_this, which throws unless a shared_ptr owns the server.
std::shared_ptr<server> server::create(ServerSetup setup) {
  return std::make_shared<server>(std::move(setup));
}

// Exactly "1" counts; "true" or "0" is treated like a refresh by hand, which asks for a new rule
// listing.
bool automaticRefresh(const http::Request& r) { return http::queryValue(r.query, "auto") == "1"; }

// An empty id is valid and comes back as an empty string; nullopt means too long or holding a
// character outside ASCII letters, digits, hyphen and underscore, and handleScan answers it with
// 400.
std::optional<std::string> refreshId(const http::Request& r) {
  std::string id = http::queryValue(r.query, "refresh");
  if (id.size() > kMaxRefreshIdBytes) return std::nullopt;
  for (char c : id) {
    const bool fits = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                      c == '-' || c == '_';
    if (!fits) return std::nullopt;
  }
  return id;
}

// Runs over every byte and gathers the differences, so the time taken does not tell where the
// first one lies: for "ab" and "ac" diff ends as 1. Only a differing length returns early. Two
// empty strings are equal, which is why handleIndex tests for an empty session and code first.
bool constantTimeEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

// Each handler holds a shared_ptr to the server, which keeps it alive as long as the router. The
// index route goes without api(), because the page is what brings the browser the token that api()
// demands; handleIndex does its own checks.
http::Handler server::routes() {
  auto self = shared_from_this();
  auto bind = [self](http::Response (server::*m)(const http::Request&)) -> http::Handler {
    return [self, m](const http::Request& r) { return (self.get()->*m)(r); };
  };
  return http::makeRouter(
      {
          {"/api/scan", api(bind(&server::handleScan))},
          {"/api/rules", api(bind(&server::handleRules))},
          {"/api/block", api(bind(&server::handleBlock))},
          {"/api/unblock", api(bind(&server::handleUnblock))},
          {"/api/unblock-all", api(bind(&server::handleUnblockAll))},
          {"/api/history", api(bind(&server::handleHistory))},
          {"/api/signers", api(bind(&server::handleSigners))},
          {"/api/ping", api(bind(&server::handlePing))},
          {"/api/quit", api(bind(&server::handleQuit))},
      },
      bind(&server::handleIndex));
}

http::Handler server::api(http::Handler h) {
  auto self = shared_from_this();
  return [self, h](const http::Request& r) {
    std::string fault;
    try {
      // The host is compared because a page opened under another name that resolves to this
      // address sends that name.
      if (r.host() != self->host) return http::writeErr(403, "Ungültiger Host");
      if (!constantTimeEqual(r.header("X-Token"), self->token)) {
        return http::writeErr(403, "Nicht autorisiert");
      }
      return h(r);
    } catch (const std::exception& e) {
      fault = e.what();
    } catch (...) {
      fault = "unbekannter Fehler";
    }
    // The cause goes to the log alone; the reply carries a fixed text.
    logEntry("PANIC in " + r.path + ": " + fault + "\n" + os::stackTrace());
    return http::writeErr(500, kInternalError);
  };
}

http::Response server::handleIndex(const http::Request& r) {
  if (r.path != "/") return plainError(404, "404 page not found");
  if (r.host() != host) return plainError(403, kPageRefused);
  std::string setCookie;
  // Read once, so that the check and the decision about the cookie agree even if the flag changes
  // meanwhile.
  const bool withheld = sessionWithheld.load();
  // A matching session cookie lets a reload in; otherwise the code is needed. The order of the
  // tests matters: codeSpent is set only after the code has matched, so a wrong code does not use
  // it up, and the atomic exchange lets just one of two simultaneous requests through.
  if (session.empty() || withheld ||
      !constantTimeEqual(http::cookieValue(r, kSessionCookie), session)) {
    // The code opens the page once: whoever reads the URL later, from a
    // command line or a screen, gets nothing for it.
    if (code.empty() || !constantTimeEqual(http::queryValue(r.query, "t"), code) ||
        codeSpent.exchange(true)) {
      return plainError(403, kPageRefused);
    }
    // While the session is withheld the code still opens the page, but no cookie is handed out, so
    // a reload is refused.
    if (!withheld) {
      setCookie =
          std::string(kSessionCookie) + "=" + session + "; Path=/; HttpOnly; SameSite=Strict";
    }
  }
  std::string page(indexPage);
  size_t at = page.find("__TOKEN__");
  if (at != std::string::npos) page.replace(at, 9, token);
  http::Response reply(200, std::move(page));
  reply.setHeader("Content-Type", "text/html; charset=utf-8");
  // The page contains the token and must not stay in the browser's cache.
  reply.setHeader("Cache-Control", "no-store");
  reply.setHeader("X-Frame-Options", "DENY");
  // The favicon is a data: image; the policy allows exactly that beyond
  // the page's own origin.
  reply.setHeader("Content-Security-Policy",
                  "default-src 'self' 'unsafe-inline'; img-src 'self' data:");
  if (!setCookie.empty()) reply.setHeader("Set-Cookie", setCookie);
  return reply;
}

http::Response server::handlePing(const http::Request&) {
  {
    std::lock_guard<std::mutex> lock(mu);
    // Both fields change under one lock, so the watchdog reads a matching pair.
    lastPing = clock->now();
    pinged = true;
  }
  return http::writeJSON(200, {{"ok", json::str("1")}});
}

http::Response server::handleQuit(const http::Request&) {
  // The listener sends the reply as soon as this returns, well within the
  // quit delay.
  http::Response reply = http::writeJSON(200, {{"ok", json::str("bye")}});
  // The thread gets its own copies of the quit function and the clock pointer and does not touch
  // the server, which it could outlive once detached.
  QuitFn q = quit;
  try {
    std::thread([q, c = clock] {
      c->waitFor(kQuitDelay);
      q(0, "Beenden-Knopf");
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait on: the user asked to quit, so quit without the
    // grace period for the reply.
    q(0, "Beenden-Knopf");
  }
  return reply;
}

// Depends on its arguments alone. The limits are exclusive: with the last ping at 100 s, 250 s
// still passes and 251 s gives the silence verdict.
std::optional<std::string> watchdogVerdict(std::chrono::steady_clock::time_point now,
                                           std::chrono::steady_clock::time_point start, bool pinged,
                                           std::chrono::steady_clock::time_point lastPing) {
  if (pinged) {
    if (now - lastPing > kSilenceLimit) return "Fenster meldet sich nicht mehr (Watchdog)";
  } else if (now - start > kFirstContactLimit) {
    return "Fenster nie verbunden (Watchdog)";
  }
  return std::nullopt;
}

// Blocks its caller until a verdict falls, then quits once and returns.
void server::watchdog() {
  const auto start = clock->now();
  for (;;) {
    clock->waitFor(kCheckPeriod);
    bool wasPinged;
    std::chrono::steady_clock::time_point last;
    {
      // Held just for the copy, so that neither quit nor a history write keeps a ping waiting.
      std::lock_guard<std::mutex> lock(mu);
      wasPinged = pinged;
      last = lastPing;
    }
    if (auto reason = watchdogVerdict(clock->now(), start, wasPinged, last)) {
      quit(0, *reason);
      return;
    }
    // Changes of the last scans that came in too soon after a write.
    history.writeIfDue();
  }
}

}  // namespace core
