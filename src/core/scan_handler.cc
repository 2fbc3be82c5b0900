// GET /api/scan: the programs with public connections, their host names and
// block state; remembers the listed paths for the block endpoint.
#include <cstdio>

#include "core/server.h"
#include "os/process.h"

namespace core {

namespace {

// A path as one log line shows it: a process can put line breaks and other
// control characters into the name it gives itself.
std::string printable(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (char c : path) out += static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c;
  return out;
}

}  // namespace

http::Response server::handleScan(const http::Request& r) {
  const std::optional<std::string> refresh = refreshId(r);
  if (!refresh) return http::writeErr(400, "Ungültige Anfrage");
  // A failed scan drops its ticket, which closes its place in the history's
  // order.
  HistoryStore::Ticket ticket = history.beginScan();
  // The rule listing runs beside the connection scan; a failed scan leaves
  // it to fill the book for the next request.
  RuleBook::Pending rules = ruleBook.request(automaticRefresh(r), *refresh);
  auto rows = platform.rawScan();
  if (!rows.ok()) return http::writeErr(500, "Scan fehlgeschlagen: " + rows.message());
  // Without administrator rights the system keeps much to itself: the copy
  // shows what it could correct and marks nothing it could not ask about.
  if (!admin) {
    for (rawConn& row : rows.value()) row.Unconfirmed = false;
  }
  // Without any good rule listing nothing is marked blocked; the scan still
  // counts.
  const RuleBook::Lookup book = rules.get();
  std::vector<App> apps = buildApps(rows.value(), book.rulesOrNone(), facts);
  resolver.resolve(apps);
  history.finishScan(std::move(ticket), apps);

  std::unordered_set<std::string> paths;
  std::vector<std::string> claims;  // "path\nclaimed" of the programs that lied
  for (const App& app : apps) {
    if (!app.Path.empty()) paths.insert(app.Path);
    if (!app.Claimed.empty()) claims.push_back(app.Path + '\n' + app.Claimed);
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    lastPaths = std::move(paths);
    // Processes can make up any number of false paths: the set stays
    // bounded, and what comes after a full set is still logged.
    std::erase_if(claims, [&](const std::string& c) {
      if (claimsLogged.size() >= kMaxClaimsLogged && !claimsLogged.contains(c)) {
        claimsLogged.clear();
      }
      return !claimsLogged.insert(c).second;
    });
  }
  for (const std::string& c : claims) {
    const size_t cut = c.find('\n');
    logEntry("Programm meldet falschen Pfad: " + printable(c.substr(cut + 1)) + ", Windows nennt " +
             printable(c.substr(0, cut)));
  }

  os::LocalTime t = os::localNow();
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return http::writeJSON(200, {{"admin", json::boolean(admin)},
                               {"apps", json::Encoded{appsJson(apps)}},
                               {"time", json::str(time)},
                               {"unenforced", json::Encoded{unenforcedJson(firewall.current())}}});
}

}  // namespace core
