// GET /api/history: every program the history holds, newest first, marked
// blocked and protected from the current rules as a scan's records are.
#include "core/history_handler.h"

#include "core/block_policy.h"
#include "core/server.h"
#include "text/json_writer.h"
#include "text/unicode.h"

namespace core {

namespace {

void appendEntry(std::string& out, const HistorySnapshot& snapshot, const HistoryApp& a,
                 const BlockedPaths& blocked, std::string_view selfPath) {
  json::Object o(out);
  appendHistoryNames(o, a);
  appendHistorySightings(o, a);
  {
    json::Array hosts = o.array("hosts");
    for (const HistoryHost& h : a.Hosts) hosts.add(h.text());
  }
  const std::string lowerPath = text::toLowerSimple(a.Path);
  const BlockMarks marks = a.Unconfirmed && !a.Path.empty()
                               ? unconfirmedMarks(lowerPath, blocked)
                               : blockMarks(a.Path, lowerPath, blocked, selfPath);
  o.add("online", snapshot.online(a))
      .add("new", snapshot.isNew(a))
      .add("blocked", marks.Blocked)
      .add("system", a.System)
      .add("protected", marks.Protected)
      .add("note", marks.Note);
  if (!marks.Refusal.empty()) o.add("blockRefusal", marks.Refusal);
  o.add("claimed", a.Claimed).add("unconfirmed", a.Unconfirmed);
}

}  // namespace

std::string historyJson(const HistorySnapshot& snapshot, const std::vector<Rule>& rules,
                        std::string_view selfPath) {
  const BlockedPaths blocked = blockedPaths(rules);
  // The reply runs to megabytes: room for all of it at once (texts that need
  // escapes still grow it).
  size_t size = 2;
  for (const HistoryRecord& a : snapshot.apps) {
    size +=
        320 + a->Key.size() + a->Name.size() + a->Path.size() + a->Company.size() + a->Desc.size();
    for (const HistoryHost& h : a->Hosts) size += 3 + h.text().size();
  }
  std::string out;
  out.reserve(size);
  {
    json::Array list(out);
    for (const HistoryRecord& a : snapshot.apps) {
      appendEntry(list.item(), snapshot, *a, blocked, selfPath);
    }
  }
  return out;
}

http::Response server::handleHistory(const http::Request& r) {
  const std::optional<std::string> refresh = refreshId(r);
  if (!refresh) return http::writeErr(400, "Ungültige Anfrage");
  // Without any good rule listing nothing is marked blocked, as in a scan.
  const RuleBook::Lookup book = ruleBook.get(automaticRefresh(r), *refresh);
  return http::writeJSON(
      200, {{"apps",
             json::Encoded{historyJson(history.snapshot(), book.rulesOrNone(), facts.ownPath)}}});
}

}  // namespace core
