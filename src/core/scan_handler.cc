// GET /api/scan: the programs with public connections, their host names and
// block state; remembers the listed paths for the block endpoint.
#include <cstdio>

#include "core/server.h"
#include "os/os.h"

namespace core {

Response server::handleScan(const Request& r) {
  const std::optional<std::string> refresh = refreshId(r);
  if (!refresh) return writeErr(400, "Ungültige Anfrage");
  // A failed scan drops its ticket, which closes its place in the history's
  // order.
  HistoryStore::Ticket ticket = history.beginScan();
  // The rule listing runs beside the connection scan; a failed scan leaves
  // it to fill the book for the next request.
  RuleBook::Pending rules = ruleBook.request(automaticRefresh(r), *refresh);
  auto rows = platform.rawScan();
  if (!rows.ok()) return writeErr(500, "Scan fehlgeschlagen: " + rows.message());
  // Without any good rule listing nothing is marked blocked; the scan still
  // counts.
  const RuleBook::Lookup book = rules.get();
  std::vector<App> apps = buildApps(rows.value(), book.rulesOrNone(), facts);
  resolver.resolve(apps);
  history.finishScan(std::move(ticket), apps);

  std::unordered_set<std::string> paths;
  for (const App& app : apps) {
    if (!app.Path.empty()) paths.insert(app.Path);
  }
  {
    std::lock_guard<std::mutex> lock(mu);
    lastPaths = std::move(paths);
  }

  os::LocalTime t = os::localNow();
  char time[16];
  std::snprintf(time, sizeof time, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  return writeJSON(200, {{"admin", json::boolean(admin)},
                         {"apps", json::Encoded{appsJson(apps)}},
                         {"time", json::str(time)}});
}

}  // namespace core
