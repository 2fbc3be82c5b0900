// /api/rules, /api/block, /api/unblock and /api/unblock-all: listing,
// creating and deleting the tool's firewall rules, each refusal in its fixed
// order.
#include "core/block_policy.h"
#include "core/log.h"
#include "core/rule_naming.h"
#include "core/server.h"
#include "http/request_body.h"
#include "text/unicode.h"

namespace core {

namespace {

const char kBadRequest[] = "Ungültige Anfrage";
const char kPostRequired[] = "POST erforderlich";
const char kAdminRequired[] = "Dafür sind Administratorrechte nötig.";
const char kNotConfirmed[] =
    "Nicht freigegeben: Die Frage im Fenster von Brandmauer-Posten wurde nicht mit OK "
    "beantwortet.";

// What a question asks, for a request refused because it waits: the user
// who asked on the page learns which question stands in their way.
std::string questionSummary(const UnblockQuestion& question) {
  if (!question.path.empty()) {
    return "Sperre für „" + std::string(baseName(question.path)) + "“ aufheben (" + question.path +
           ")";
  }
  if (!question.rule.empty()) return "Sperre „" + question.rule + "“ aufheben";
  return "alle " + std::to_string(question.count) + " Sperren aufheben";
}

http::Response questionOpen(const std::string& waitingFor) {
  const std::string text =
      "Nicht freigegeben: Im Fenster von Brandmauer-Posten wartet schon eine andere Frage: " +
      waitingFor +
      ". Wenn du sie nicht selbst gestellt hast, dort „Abbrechen“ wählen und danach hier noch "
      "einmal versuchen.";
  return http::writeJSON(403, {{"error", json::str(text)}, {"waiting", json::str(waitingFor)}});
}

http::Response questionPause(std::chrono::seconds left) {
  const long long n = left.count();
  return http::writeErr(
      403,
      "Nicht freigegeben: Eben wurde eine Frage im Fenster von Brandmauer-Posten abgelehnt "
      "oder nicht beantwortet. Damit kein anderes Programm Fragen nachschieben kann, fragt "
      "Brandmauer-Posten erst in " +
          std::to_string(n) + (n == 1 ? " Sekunde" : " Sekunden") + " wieder.");
}

// Deletes the rule `name`, with a log entry before and one for a failure.
Status removeLogged(Platform& platform, const std::string& name) {
  logEntry("Sperre aufheben: " + name);
  Status st = platform.removeRule(name);
  if (!st.ok()) logEntry("Freigeben FEHLGESCHLAGEN (" + name + "): " + st.message());
  return st;
}

std::string rulesJson(const std::vector<Rule>& rules) {
  std::string out;
  {
    json::Array list(out);
    for (const Rule& rule : rules) {
      list.object().add("name", rule.Name).add("path", rule.Path).add("enabled", rule.Enabled);
    }
  }
  return out;
}

}  // namespace

// A rule name holds only 32 bits of the path's hash, so the rule that netsh
// found under this path's name may block another program. It counts as this
// block only when the firewall's own listing says it is for this path.
Status server::existingRuleBlocks(const std::string& path, const std::string& name) {
  const RuleBook::Lookup book = ruleBook.current().get();
  if (book.failed || !book.rules) {
    return fail("Die Regel „" + name +
                "“ gibt es schon; ob sie dieses Programm sperrt, ließ sich nicht prüfen (" +
                book.error + ").");
  }
  for (const Rule& rule : *book.rules) {
    if (text::equalFold(rule.Name, name) && text::equalFold(rule.Path, path)) return {};
  }
  return fail("Die Regel „" + name +
              "“ gibt es schon, laut Regelliste aber nicht für dieses Programm. Es wurde keine "
              "zweite Regel angelegt.");
}

std::optional<http::Response> server::confirmUnblock(const UnblockQuestion& question,
                                                     const std::string& what) {
  // A second window would stand beside the first, and queued questions would
  // let a program with the token keep a window open one after the other: a
  // question while another waits is refused at once, and so is one during
  // the pause after a refusal.
  const QuestionGate::Entry entry = questions.enter(questionSummary(question));
  if (entry.kind == QuestionGate::Entry::waiting) {
    logEntry("Freigabe abgewiesen, es wartet schon eine Frage: " + what);
    return questionOpen(entry.waitingFor);
  }
  if (entry.kind == QuestionGate::Entry::pausing) {
    logEntry("Freigabe abgewiesen, Pause nach einer abgelehnten Frage: " + what);
    return questionPause(entry.pauseLeft);
  }
  struct Leave {
    QuestionGate& gate;
    bool refused = false;
    ~Leave() { gate.leave(refused); }
  } leave{questions};
  Result<Consent> answer = platform.confirmUnblock(question);
  if (answer.ok() && answer.value() == Consent::given) {
    logEntry("Freigabe im Fenster bestätigt: " + what);
    return std::nullopt;
  }
  // A window was shown and not agreed to; without a window nobody was
  // crowded out.
  leave.refused = answer.ok();
  std::string why = !answer.ok()                            ? "kein Fenster: " + answer.message()
                    : answer.value() == Consent::unanswered ? "nicht beantwortet"
                                                            : "abgelehnt";
  logEntry("Freigabe nicht bestätigt (" + why + "): " + what);
  return http::writeErr(403, kNotConfirmed);
}

http::Response server::handleRules(const http::Request& r) {
  const std::optional<std::string> refresh = refreshId(r);
  if (!refresh) return http::writeErr(400, "Ungültige Anfrage");
  const RuleBook::Lookup book = ruleBook.get(automaticRefresh(r), *refresh);
  // The rules view shows its reply as what the firewall holds. When the
  // listing that answers this request failed, the book in force is older
  // than what was asked for: it goes on marking the blocked programs of the
  // scan and the history, but the view gets the listing's error, never the
  // old rules as if they were current. So does an automatic refresh that
  // takes a book which ran out while the newest listing after it failed. A
  // book answered without a listing (young enough, or kept from the last
  // run while the start's listing confirms it) is a true answer.
  if (book.failed || !book.rules) return http::writeErr(500, book.error);
  return http::writeJSON(200, {{"rules", json::Encoded{rulesJson(*book.rules)}}});
}

http::Response server::handleBlock(const http::Request& r) {
  if (r.method != "POST") return http::writeErr(405, kPostRequired);
  auto body = http::decodeBody(r, {"path"});
  if (!body.ok() || body.value()["path"].empty()) return http::writeErr(400, kBadRequest);
  const std::string path = body.value()["path"];
  const BlockVerdict verdict = blockVerdict(path, facts);
  // The path reaches the log and, through the rule name, netsh.
  if (verdict.refusal == BlockRefusal::unwritable) {
    return http::writeErr(400, std::string(verdict.message));
  }
  if (!admin) {
    return http::writeErr(
        403, std::string(kAdminRequired) + " Bitte das Programm als Administrator starten.");
  }
  bool listed;
  {
    std::lock_guard<std::mutex> lock(mu);
    listed = lastPaths.count(path) > 0;
  }
  // A program of the history may be blocked while it is offline.
  if (!listed) listed = history.hasPath(path);
  if (!listed) {
    return http::writeErr(400, "Programm nicht in der aktuellen Liste – bitte neu aktualisieren.");
  }
  if (verdict.isProtected()) return http::writeErr(400, std::string(verdict.message));
  // A path the firewall cannot take as written never reaches netsh; the
  // reply is the one its refusal there would give.
  if (!verdict.blockable()) {
    logEntry("Sperre abgewiesen: " + path + " (" + std::string(verdict.message) + ")");
    return http::writeErr(500, "Sperren fehlgeschlagen: " + std::string(verdict.message));
  }
  logEntry("Sperre anlegen: " + path);
  const std::string name = ruleName(path);
  Result<BlockOutcome> made = platform.addBlock(path, name);
  ruleBook.markStale();  // even a failed netsh run may have changed the firewall
  Status st = made.ok() ? Status{} : Status{made.error()};
  if (made.ok() && made.value() == BlockOutcome::existed) st = existingRuleBlocks(path, name);
  if (!st.ok()) {
    logEntry("Sperre FEHLGESCHLAGEN: " + st.message());
    return http::writeErr(500, "Sperren fehlgeschlagen: " + st.message());
  }
  logEntry("Sperre angelegt: " + path);
  return http::writeJSON(200, {{"ok", json::str("gesperrt")}});
}

http::Response server::handleUnblock(const http::Request& r) {
  if (r.method != "POST") return http::writeErr(405, kPostRequired);
  auto body = http::decodeBody(r, {"name", "path"});
  if (!body.ok()) return http::writeErr(400, kBadRequest);
  const std::string path = body.value()["path"];
  const std::string name = body.value()["name"];
  if (!admin) return http::writeErr(403, kAdminRequired);

  std::vector<std::string> candidates;
  if (!path.empty()) {
    // The path makes a rule name, and that name reaches netsh and the log.
    if (holdsLineBreakOrNul(path)) return http::writeErr(400, std::string(kInvalidPath));
    // The listing runs while the user is asked.
    const RuleBook::Pending listing = ruleBook.current();
    if (auto refused = confirmUnblock(UnblockQuestion{path, "", 0}, path)) return *refused;
    // Without any good listing only the name this path's rule would have.
    const RuleBook::Lookup book = listing.get();
    for (const Rule& rule : book.rulesOrNone()) {
      if (text::equalFold(rule.Path, path) && validRuleName(rule.Name)) {
        candidates.push_back(rule.Name);
      }
    }
    std::string own = ruleName(path);
    if (std::find(candidates.begin(), candidates.end(), own) == candidates.end()) {
      candidates.push_back(own);
    }
  } else {
    if (!validRuleName(name)) return http::writeErr(400, "Ungültige Regel");
    if (auto refused = confirmUnblock(UnblockQuestion{"", name, 0}, name)) return *refused;
    candidates.push_back(name);
  }

  int removed = 0;
  std::string lastError;
  for (const std::string& candidate : candidates) {
    if (Status st = removeLogged(platform, candidate); st.ok()) {
      ++removed;
    } else {
      lastError = st.message();
    }
  }
  ruleBook.markStale();
  if (removed == 0) return http::writeErr(500, "Freigeben fehlgeschlagen: " + lastError);
  return http::writeJSON(200, {{"ok", json::str("freigegeben")}});
}

http::Response server::handleUnblockAll(const http::Request& r) {
  if (r.method != "POST") return http::writeErr(405, kPostRequired);
  if (!admin) return http::writeErr(403, kAdminRequired);
  // Lifts what this request's own listing found: when it failed, the last
  // good book may miss rules made since, and nothing is lifted.
  const RuleBook::Lookup book = ruleBook.current().get();
  if (!book.rules || book.failed) return http::writeErr(500, book.error);

  // Only names that are the tool's own (rulePrefix, and nothing a removal
  // could not take literally); a rule may be listed once per direction.
  std::vector<std::string> names;
  for (const Rule& rule : *book.rules) {
    if (validRuleName(rule.Name) &&
        std::find(names.begin(), names.end(), rule.Name) == names.end()) {
      names.push_back(rule.Name);
    }
  }
  const std::string n = std::to_string(names.size());
  if (!names.empty()) {
    if (auto refused =
            confirmUnblock(UnblockQuestion{"", "", names.size()}, "alle " + n + " Sperren")) {
      return *refused;
    }
  }
  size_t failed = 0;
  std::string firstError;
  for (const std::string& name : names) {
    Status st = removeLogged(platform, name);
    if (!st.ok() && failed++ == 0) firstError = st.message();
  }
  ruleBook.markStale();
  if (failed > 0) {
    return http::writeErr(500, std::to_string(failed) + " von " + n +
                                   " Sperren konnten nicht aufgehoben werden: " + firstError);
  }
  return http::writeJSON(200, {{"ok", json::str(n + " Sperren aufgehoben")}});
}

}  // namespace core
