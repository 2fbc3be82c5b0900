// GET /api/scan: the programs with public connections, their host names and
// block state; remembers the listed paths for the block endpoint.
#include <cstdio>

#include "core/server.h"
#include "os/os.h"

Response server::handleScan(const Request&) {
  // A failed scan drops its ticket, which closes its place in the history's
  // order.
  HistoryStore::Ticket ticket = history.beginScan();
  auto rows = platform.rawScan();
  if (!rows.ok()) return writeErr(500, "Scan fehlgeschlagen: " + rows.message());
  // Without the rule listing nothing is marked blocked; the scan still counts.
  auto rules = platform.listRules();
  std::vector<App> apps =
      buildApps(rows.value(), rules.ok() ? rules.value() : std::vector<Rule>{}, facts);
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
