// The server record, the guard of the API routes, the JSON replies, the page
// endpoint and liveness (ping, quit, watchdog).
#include "core/server.h"

#include <exception>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "os/os.h"

namespace {

constexpr auto kCheckPeriod = std::chrono::seconds(3);
constexpr auto kSilenceLimit = std::chrono::seconds(150);
constexpr auto kFirstContactLimit = std::chrono::seconds(180);
constexpr auto kQuitDelay = std::chrono::milliseconds(300);

const char kInternalError[] =
    "Interner Fehler – Details in log.txt (%LocalAppData%\\Brandmauer-Posten)";
const char kPageRefused[] = "Nicht autorisiert. Bitte das Programm neu starten.";

void plainError(Response& w, int status, const std::string& message) {
  w.setHeader("Content-Type", "text/plain; charset=utf-8");
  w.setHeader("X-Content-Type-Options", "nosniff");
  w.delHeader("Content-Length");
  w.writeHeader(status);
  w.write(message + "\n");
}

}  // namespace

std::shared_ptr<server> server::create(std::string token, std::string host, bool admin,
                                       Platform* platform, ResolverFn resolver, QuitFn quit) {
  auto s = std::make_shared<server>();
  s->token = std::move(token);
  s->host = std::move(host);
  s->admin = admin;
  s->lastPing = SteadyClock::now();
  s->platform = platform;
  s->resolver = std::move(resolver);
  s->quit = std::move(quit);
  return s;
}

bool constantTimeEqual(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return diff == 0;
}

void writeJSON(Response& w, int status, const json::Table& value) {
  w.setHeader("Content-Type", "application/json; charset=utf-8");
  w.setHeader("Cache-Control", "no-store");
  w.writeHeader(status);
  w.write(json::encode(value) + "\n");
}

void writeErr(Response& w, int status, const std::string& message) {
  writeJSON(w, status, {{"error", json::str(message)}});
}

Handler server::routes() {
  auto self = shared_from_this();
  auto bind = [self](void (server::*m)(Response&, const Request&)) -> Handler {
    return [self, m](Response& w, const Request& r) { (self.get()->*m)(w, r); };
  };
  return makeRouter(
      {
          {"/api/scan", api(bind(&server::handleScan))},
          {"/api/rules", api(bind(&server::handleRules))},
          {"/api/block", api(bind(&server::handleBlock))},
          {"/api/unblock", api(bind(&server::handleUnblock))},
          {"/api/ping", api(bind(&server::handlePing))},
          {"/api/quit", api(bind(&server::handleQuit))},
      },
      bind(&server::handleIndex));
}

Handler server::api(Handler h) {
  auto self = shared_from_this();
  return [self, h](Response& w, const Request& r) {
    std::string fault;
    try {
      if (r.host() != self->host) {
        writeErr(w, 403, "Ungültiger Host");
        return;
      }
      if (!constantTimeEqual(r.header("X-Token"), self->token)) {
        writeErr(w, 403, "Nicht autorisiert");
        return;
      }
      h(w, r);
      return;
    } catch (const std::exception& e) {
      fault = e.what();
    } catch (...) {
      fault = "unbekannter Fehler";
    }
    logEntry("PANIC in " + r.path + ": " + fault + "\n" + os::stackTrace());
    writeErr(w, 500, kInternalError);
  };
}

void server::handleIndex(Response& w, const Request& r) {
  if (r.path != "/") {
    plainError(w, 404, "404 page not found");
    return;
  }
  if (r.host() != host || !constantTimeEqual(queryValue(r.query, "t"), token)) {
    plainError(w, 403, kPageRefused);
    return;
  }
  w.setHeader("Content-Type", "text/html; charset=utf-8");
  w.setHeader("Cache-Control", "no-store");
  w.setHeader("X-Frame-Options", "DENY");
  // The favicon is a data: image; the policy allows exactly that beyond
  // the page's own origin.
  w.setHeader("Content-Security-Policy",
              "default-src 'self' 'unsafe-inline'; img-src 'self' data:");
  std::string page(indexPage);
  size_t at = page.find("__TOKEN__");
  if (at != std::string::npos) page.replace(at, 9, token);
  w.writeHeader(200);
  w.write(page);
}

void server::handlePing(Response& w, const Request&) {
  {
    std::lock_guard<std::mutex> lock(mu);
    lastPing = SteadyClock::now();
    pinged = true;
  }
  writeJSON(w, 200, {{"ok", json::str("1")}});
}

void server::handleQuit(Response& w, const Request&) {
  writeJSON(w, 200, {{"ok", json::str("bye")}});
  QuitFn q = quit;
  try {
    std::thread([q] {
      std::this_thread::sleep_for(kQuitDelay);
      q(0, "Beenden-Knopf");
    }).detach();
  } catch (const std::system_error&) {
    // No thread to wait on: the user asked to quit, so quit without the
    // grace period for the reply.
    q(0, "Beenden-Knopf");
  }
}

std::optional<std::string> watchdogVerdict(SteadyClock::time_point now,
                                           SteadyClock::time_point start, bool pinged,
                                           SteadyClock::time_point lastPing) {
  if (pinged) {
    if (now - lastPing > kSilenceLimit) return "Fenster meldet sich nicht mehr (Watchdog)";
  } else if (now - start > kFirstContactLimit) {
    return "Fenster nie verbunden (Watchdog)";
  }
  return std::nullopt;
}

void server::watchdog() {
  const auto start = SteadyClock::now();
  for (;;) {
    std::this_thread::sleep_for(kCheckPeriod);
    bool wasPinged;
    SteadyClock::time_point last;
    {
      std::lock_guard<std::mutex> lock(mu);
      wasPinged = pinged;
      last = lastPing;
    }
    if (auto reason = watchdogVerdict(SteadyClock::now(), start, wasPinged, last)) {
      quit(0, *reason);
    }
  }
}
