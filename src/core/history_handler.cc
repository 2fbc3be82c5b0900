// GET /api/history: every program the history holds, newest first, marked
// blocked and protected from the current rules as a scan's records are.
#include "core/server.h"

Response server::handleHistory(const Request& r) {
  // Without any good rule listing nothing is marked blocked, as in a scan.
  const RuleBook::Lookup book = ruleBook.get(automaticRefresh(r));
  return writeJSON(200,
                   {{"apps", json::Encoded{history.appsJson(book.rulesOrNone(), facts.ownPath)}}});
}
