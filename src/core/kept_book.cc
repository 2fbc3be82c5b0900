/*
 * Turns a rule listing and its start time into JSON and back, and decides whether such a stored
 * listing may still be used. At a start, readKeptBook reads and decodes the file and hands out its
 * rules only if listingCurrent agrees. While running, BookKeeper::keep compares each new listing
 * with its copy of the file's content and replaces the file only when needed. That copy must match
 * the file, so it changes only after a successful write.
 */
#include "core/kept_book.h"

#include <boost/json.hpp>
#include <memory>
#include <new>

#include "text/json_read.h"
#include "text/json_writer.h"

namespace core {

namespace {

namespace bj = boost::json;
using json::member;
using std::chrono::microseconds;

Error damaged(const std::string& why) { return fail("regeln.json beschädigt: " + why); }

// Compares position by position: the same rules in another order count as changed.
bool sameRules(const RuleBook::Rules& a, const RuleBook::Rules& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i].Name != b[i].Name || a[i].Path != b[i].Path || a[i].Enabled != b[i].Enabled) {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string encodeKeptBook(const KeptBook& book) {
  std::string out;
  {
    json::Object top(out);
    top.add("version", kKeptBookVersion);
    // Anything finer than a microsecond is cut off, so a decoded time can be slightly earlier than
    // the one passed in.
    top.add(
        "listed",
        int64_t(std::chrono::duration_cast<microseconds>(book.listed.time_since_epoch()).count()));
    json::Array list = top.array("rules");
    for (const Rule& r : book.rules) {
      list.object().add("name", r.Name).add("path", r.Path).add("enabled", r.Enabled);
    }
  }
  return out;
}

Result<KeptBook> decodeKeptBook(std::string_view text) {
  // Checked first, so that an overlong text never reaches the parser.
  if (text.size() > kMaxKeptBookBytes) return damaged("zu groß");
  // A file of many tiny values is refused, not expanded.
  auto doc = json::BoundedObject::read(text, kMaxKeptBookParseMemory, 8);
  if (!doc.ok()) return damaged(doc.message());
  const bj::object& top = doc.value()->object();
  const bj::value* version = member(top, "version");
  // Boost.JSON keeps 1.0 as a double, so the version has to be written as an integer.
  if (!version || !version->is_int64() || version->get_int64() != kKeptBookVersion) {
    return damaged("unbekannte Version");
  }
  const bj::value* listed = member(top, "listed");
  if (!listed || !listed->is_int64() || listed->get_int64() < 0) {
    return damaged("\"listed\" ist keine Zeit");
  }
  const bj::value* rules = member(top, "rules");
  if (!rules || !rules->is_array()) return damaged("\"rules\" ist keine Liste");
  KeptBook book;
  book.listed =
      WallTime(std::chrono::duration_cast<WallTime::duration>(microseconds(listed->get_int64())));
  // One bad rule refuses the whole book, so a caller never gets part of a list. An empty list is
  // valid.
  for (const bj::value& item : rules->get_array()) {
    if (!item.is_object()) return damaged("eine Regel ist kein Objekt");
    const bj::value* name = member(item.get_object(), "name");
    const bj::value* path = member(item.get_object(), "path");
    const bj::value* enabled = member(item.get_object(), "enabled");
    if (!name || !name->is_string() || !path || !path->is_string() || !enabled ||
        !enabled->is_bool()) {
      return damaged("eine Regel ohne \"name\", \"path\" oder \"enabled\"");
    }
    book.rules.push_back(Rule{std::string(name->get_string()), std::string(path->get_string()),
                              enabled->get_bool()});
  }
  return book;
}

bool listingCurrent(WallTime listed, WallTime keyWritten, WallTime now) {
  // The second comparison is strict: with a margin of 2 s, a write exactly 2 s before the listing
  // is too close, while one 2001 ms before it passes. A listing that began just now, `listed ==
  // now`, is accepted.
  return listed <= now && keyWritten + kKeyTimeMargin < listed;
}

KeptStart readKeptBook(StoreFiles& files, const Result<WallTime>& keyWritten, WallTime now,
                       const std::function<void(std::string_view)>& log) {
  KeptStart out;
  if (!keyWritten.ok()) return out;  // nothing to compare with: wait for a listing
  auto text = files.read(kKeptBookFile, kMaxKeptBookBytes);
  if (!text.ok()) {
    if (log) log("Gemerkte Regeln nicht lesbar, verworfen: " + text.message());
    return out;
  }
  // No file is a normal state, such as before the first listing was kept, and gets no log line.
  if (!text.value()) return out;
  Result<KeptBook> book = decodeKeptBook(*text.value());
  if (!book.ok()) {
    if (log) log("Gemerkte Regeln verworfen: " + book.message());
    return out;
  }
  // The rules are copied here because the next line moves the book away. `file` is filled even
  // when the rules are out of date, so that a keeper can compare the next listing with it.
  if (listingCurrent(book.value().listed, keyWritten.value(), now)) out.rules = book.value().rules;
  out.file = std::move(book.value());
  return out;
}

void BookKeeper::keep(const RuleBook::Rules& rules, WallTime listed) {
  // Held until the file is replaced, so that two listings cannot overtake each other between the
  // comparison and the write.
  std::lock_guard<std::mutex> lock(mu_);
  std::optional<KeptBook>& file = options_.file;
  if (file && listed <= file->listed) return;  // an older listing that ended late
  if (file && sameRules(file->rules, rules)) {
    // The file still tells the truth while the store was not written since.
    const Result<WallTime> key = options_.keyWritten();
    // When the store's time cannot be read, the book is written again even though the rules are
    // the same.
    if (key.ok() && listingCurrent(file->listed, key.value(), options_.now())) return;
  }
  KeptBook book{rules, listed};
  const std::string text = encodeKeptBook(book);
  if (text.size() > kMaxKeptBookBytes) return;  // the file's time stays older than the change
  Status written = options_.files->replace(kKeptBookFile, text);
  if (!written.ok()) {
    if (options_.log) options_.log("Gemerkte Regeln nicht geschrieben: " + written.message());
    return;
  }
  // After a failed write the old content stays here, so the next listing is compared with what the
  // file really holds and the write is tried again.
  file = std::move(book);
}

}  // namespace core
