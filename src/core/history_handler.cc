// GET /api/history: every program the history holds, newest first, marked
// blocked and protected from the current rules as a scan's records are.
#include "core/history_handler.h"

#include "core/apps.h"
#include "core/block_policy.h"
#include "core/server.h"
#include "text/json_writer.h"
#include "text/unicode.h"

namespace core {

namespace {

void appendEntry(std::string& out, const HistorySnapshot& snapshot, const HistoryApp& a,
                 const BlockedPaths& blocked, const ProgramFacts& facts) {
  json::Object o(out);
  appendHistoryNames(o, a);
  appendHistorySightings(o, a);
  {
    json::Array hosts = o.array("hosts");
    for (const HistoryHost& h : a.Hosts) hosts.add(h.text());
  }
  const std::string lowerPath = text::toLowerSimple(a.Path);
  const BlockMarks marks = blockMarks(a.Path, lowerPath, blocked, facts);
  // Asked again, not only taken from the file: a history written before the
  // folders were asked may call a program in any folder Windows'.
  const ProgramPlace place = a.Path.empty() ? ProgramPlace::elsewhere : placeOf(lowerPath, facts);
  const bool writable = place == ProgramPlace::userWritable;
  const bool system =
      a.System && (a.Path.empty() || (place == ProgramPlace::windows && !marks.ServiceName));
  o.add("online", snapshot.online(a))
      .add("new", snapshot.isNew(a))
      .add("blocked", marks.Blocked)
      .add("system", system)
      .add("protected", marks.Protected)
      .add("note", marks.Note);
  if (!marks.Refusal.empty()) o.add("blockRefusal", marks.Refusal);
  o.add("claimed", a.Claimed)
      .add("unconfirmed", a.Unconfirmed)
      .add("serviceName", marks.ServiceName)
      .add("writableFolder", writable);
}

}  // namespace

std::string historyJson(const HistorySnapshot& snapshot, const std::vector<Rule>& rules,
                        const ProgramFacts& facts) {
  const BlockedPaths blocked = blockedPaths(rules);
  // The reply runs to megabytes: room for all of it at once (texts that need
  // escapes still grow it).
  size_t size = 2;
  for (const HistoryRecord& a : snapshot.apps) {
    size +=
        360 + a->Key.size() + a->Name.size() + a->Path.size() + a->Company.size() + a->Desc.size();
    for (const HistoryHost& h : a->Hosts) size += 3 + h.text().size();
  }
  std::string out;
  out.reserve(size);
  {
    json::Array list(out);
    for (const HistoryRecord& a : snapshot.apps) {
      appendEntry(list.item(), snapshot, *a, blocked, facts);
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
      200, {{"apps", json::Encoded{historyJson(history.snapshot(), book.rulesOrNone(), facts)}}});
}

}  // namespace core
