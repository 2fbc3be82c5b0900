// GET /api/history: every program the history holds, newest first, marked
// blocked and protected from the current rules as a scan's records are.
#include "core/server.h"

Response server::handleHistory(const Request&) {
  // Without the rule listing nothing is marked blocked, as in a scan.
  auto rules = platform.listRules();
  return writeJSON(
      200, {{"apps", json::Encoded{history.appsJson(
                         rules.ok() ? rules.value() : std::vector<Rule>{}, facts.ownPath)}}});
}
