/*
 * Turns the history into JSON text and back. encodeHistory writes the programs in the order it is
 * given and stops at the byte limit, so that order decides which ones are left out. decodeHistory
 * refuses the whole text at the first bad member it meets; the small readers below hand their
 * error up to it through readApp. What it accepts comes back sorted and cut to the limits. Times
 * pass through formatUtc and parseUtc, which share one fixed form of 20 characters.
 */
#include "core/history_format.h"

#include <algorithm>
#include <boost/json.hpp>
#include <chrono>
#include <cstdio>
#include <new>
#include <unordered_set>

#include "text/json_read.h"
#include "text/json_writer.h"

namespace core {

namespace {

namespace bj = boost::json;

// The file nests four levels deep; a deeper one is refused before the parser
// recurses further on the caller's stack.
constexpr size_t kMaxDepth = 16;

Error damaged(std::string_view what) {
  std::string m = "Verlauf beschädigt: ";
  m += what;
  return fail(std::move(m));
}

// A member that is missing or of another kind: `"key" ist <kind>`.
Error badMember(std::string_view key, std::string_view kind) {
  std::string m = "\"";
  m += key;
  m += "\" ist ";
  m += kind;
  return damaged(m);
}

using json::member;

Status readText(const bj::object& o, std::string_view key, std::string& out) {
  const bj::value* v = member(o, key);
  if (!v || !v->is_string()) return badMember(key, "kein Text");
  // Copied by length, so a NUL character inside the text does not cut it short.
  out.assign(v->get_string().data(), v->get_string().size());
  return {};
}

Status readBool(const bj::object& o, std::string_view key, bool& out) {
  const bj::value* v = member(o, key);
  if (!v || !v->is_bool()) return badMember(key, "kein Wahrheitswert");
  out = v->get_bool();
  return {};
}

// Both bounds belong to the range. A number with a fraction or an exponent, such as 3.0, is a
// double to the parser and is refused as well. `out` changes only on success.
Status readCount(const bj::object& o, std::string_view key, int64_t min, int64_t max,
                 int64_t& out) {
  const bj::value* v = member(o, key);
  // The parser makes every integer that fits an int64; larger ones are refused.
  if (v && v->is_int64() && v->get_int64() >= min && v->get_int64() <= max) {
    out = v->get_int64();
    return {};
  }
  return badMember(key, "keine Zahl von " + std::to_string(min) + " bis " + std::to_string(max));
}

// A time, taken as `now` when it lies after it.
Status readTime(const bj::object& o, std::string_view key, int64_t now, int64_t& out) {
  std::string text;
  if (Status s = readText(o, key, text); !s.ok()) return s;
  const std::optional<int64_t> t = parseUtc(text);
  if (!t) return badMember(key, "keine Zeit: " + text);
  // A later time is pulled back instead of refused, so a clock that was turned back does not make
  // the file unreadable. With `now` at 1000, a stored 1500 becomes 1000 and 900 stays.
  out = std::min(*t, now);
  return {};
}

Result<std::vector<HistoryHost>> readHosts(const bj::object& o) {
  const bj::value* v = member(o, "hosts");
  if (!v || !v->is_array()) return damaged("\"hosts\" ist keine Liste");
  std::vector<HistoryHost> hosts;
  for (const bj::value& item : v->get_array()) {
    if (!item.is_object()) return damaged("Eintrag in \"hosts\" ist kein Objekt");
    HistoryHost h;
    if (Status s = readText(item.get_object(), "remote", h.Remote); !s.ok()) return s.error();
    if (Status s = readText(item.get_object(), "host", h.Host); !s.ok()) return s.error();
    // Hosts past the limit are still checked above, then dropped. The front of the list survives,
    // which is where a scan puts its endpoints.
    if (hosts.size() < kMaxHistoryHosts) hosts.push_back(std::move(h));
  }
  return hosts;
}

// The signature members, both optional; a kind not known here is no check.
Status readSignature(const bj::object& o, os::Signature& out) {
  // Both members or neither: when just one is present, the read of the other fails and the file is
  // refused.
  if (!member(o, "signature") && !member(o, "signer")) return {};
  std::string kind, signer;
  if (Status s = readText(o, "signature", kind); !s.ok()) return s;
  if (Status s = readText(o, "signer", signer); !s.ok()) return s;
  const std::optional<os::SignatureKind> k = os::signatureKindOf(kind);
  // The signer is kept for a trusted signature alone; with another kind its text is dropped.
  if (k) out = {*k, *k == os::SignatureKind::trusted ? std::move(signer) : std::string()};
  return {};
}

Result<HistoryRecord> readApp(const bj::value& v, int64_t lastScan, int64_t now) {
  if (!v.is_object()) return damaged("Eintrag in \"apps\" ist kein Objekt");
  const bj::object& o = v.get_object();
  HistoryApp a;
  int64_t appLastScan = 0;
  // `s` keeps the first failure and the reads after it are skipped, so the error names the first
  // bad member in this order.
  Status s = readText(o, "key", a.Key);
  if (s.ok()) s = readText(o, "name", a.Name);
  if (s.ok()) s = readText(o, "path", a.Path);
  if (s.ok()) s = readText(o, "company", a.Company);
  if (s.ok()) s = readText(o, "desc", a.Desc);
  if (s.ok()) s = readBool(o, "system", a.System);
  if (s.ok()) s = readTime(o, "firstSeen", now, a.FirstSeen);
  if (s.ok()) s = readTime(o, "lastSeen", now, a.LastSeen);
  // Neither counter can exceed the scans the history counts.
  if (s.ok()) s = readCount(o, "scans", 1, lastScan, a.Scans);
  // The range starts at 1, so with a `lastScan` of 0 it is empty: a history that counts no scans
  // cannot hold a program.
  if (s.ok()) s = readCount(o, "lastScan", 1, lastScan, appLastScan);
  if (s.ok()) s = readBool(o, "baseline", a.Baseline);
  if (!s.ok()) return s.error();
  // Keeps the first sighting from lying after the last one: 900 and 700 become 700 and 700.
  a.FirstSeen = std::min(a.FirstSeen, a.LastSeen);
  a.LastScan = static_cast<uint64_t>(appLastScan);
  auto hosts = readHosts(o);
  if (!hosts.ok()) return hosts.error();
  a.Hosts = std::move(hosts.value());
  if (Status sig = readSignature(o, a.Signature); !sig.ok()) return sig.error();
  if (member(o, "claimed")) {
    if (Status c = readText(o, "claimed", a.Claimed); !c.ok()) return c.error();
  }
  if (member(o, "unconfirmed")) {
    if (Status u = readBool(o, "unconfirmed", a.Unconfirmed); !u.ok()) return u.error();
  }
  return HistoryRecord(std::make_shared<HistoryApp>(std::move(a)));
}

void appendApp(std::string& out, const HistoryApp& a) {
  json::Object o(out);
  appendHistoryNames(o, a);
  o.add("system", a.System);
  appendHistorySightings(o, a);
  o.add("lastScan", a.LastScan).add("baseline", a.Baseline);
  {
    // The array has a block of its own so that it is closed before the next member goes into the
    // same text.
    json::Array hosts = o.array("hosts");
    for (const HistoryHost& h : a.Hosts) hosts.object().add("remote", h.Remote).add("host", h.Host);
  }
  // This and the two members below are written only when they say something; readApp accepts their
  // absence.
  if (a.Signature.kind != os::SignatureKind::unknown) {
    o.add("signature", os::signatureKindName(a.Signature.kind)).add("signer", a.Signature.signer);
  }
  if (!a.Claimed.empty()) o.add("claimed", a.Claimed);
  if (a.Unconfirmed) o.add("unconfirmed", true);
}

// The number written by `count` decimal digits at `text[at]`, or -1.
int digits(std::string_view text, size_t at, size_t count) {
  // The caller makes sure that `at` + `count` lies within `text`. Signs and blanks are not digits,
  // so "+7" gives -1, while "07" gives 7.
  int n = 0;
  for (size_t i = at; i < at + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return -1;
    n = n * 10 + (text[i] - '0');
  }
  return n;
}

}  // namespace

bool historyBefore(const HistoryApp& a, const HistoryApp& b) {
  // Ordered by scan number, not by time, so a changed clock does not disturb it. The key settles
  // ties; as decodeHistory refuses double keys, its sorted result does not depend on the order in
  // the file.
  if (a.LastScan != b.LastScan) return a.LastScan > b.LastScan;
  return a.Key < b.Key;
}

void sortHistory(std::vector<HistoryRecord>& apps) {
  std::sort(apps.begin(), apps.end(),
            [](const HistoryRecord& a, const HistoryRecord& b) { return historyBefore(*a, *b); });
}

void appendHistoryNames(json::Object& o, const HistoryApp& a) {
  o.add("key", a.Key).add("name", a.Name).add("path", a.Path).add("company", a.Company);
  o.add("desc", a.Desc);
}

void appendHistorySightings(json::Object& o, const HistoryApp& a) {
  o.add("firstSeen", formatUtc(a.FirstSeen)).add("lastSeen", formatUtc(a.LastSeen));
  o.add("scans", a.Scans);
}

std::string encodeHistory(const HistoryState& state, size_t maxBytes) {
  std::string out;
  {
    json::Object file(out);
    file.add("version", kHistoryFormatVersion).add("lastScan", state.lastScan);
    json::Array apps = file.array("apps");
    constexpr size_t kClose = 2;  // "]}"
    for (const HistoryRecord& a : state.apps) {
      const size_t before = out.size();
      appendApp(apps.item(), *a);
      // Room for the closing characters is reserved with each program. With a limit of 1000, a
      // program that ends at 998 bytes stays and one that ends at 999 goes. The limit applies to
      // programs only: the members before them are written in any case.
      if (out.size() + kClose > maxBytes) {
        out.resize(before);  // the program that does not fit, and its comma
        // Stops instead of trying a smaller program further on, so the text holds an unbroken
        // front part of the given order.
        break;
      }
    }
  }
  return out;
}

Result<HistoryState> decodeHistory(std::string_view text, int64_t now) {
  // Invalid UTF-8 stays refused: the writer never writes it, so such a file
  // did not come from this program. A file of many tiny values cannot take
  // much more memory than a real history.
  auto doc = json::BoundedObject::read(text, kMaxHistoryParseMemory, kMaxDepth);
  if (!doc.ok()) return damaged(doc.message());
  const bj::object& top = doc.value()->object();
  int64_t version = 0;
  if (Status s = readCount(top, "version", 0, kMaxHistoryCount, version); !s.ok()) {
    return s.error();
  }
  // Checked before the other members, so a file in another format is refused for its version and
  // not for a member that it lays out differently.
  if (version != kHistoryFormatVersion) {
    return damaged("unbekannte Version " + std::to_string(version));
  }
  int64_t lastScan = 0;
  if (Status s = readCount(top, "lastScan", 0, kMaxHistoryCount, lastScan); !s.ok()) {
    return s.error();
  }
  const bj::value* apps = member(top, "apps");
  if (!apps || !apps->is_array()) return damaged("\"apps\" ist keine Liste");

  HistoryState state;
  state.lastScan = static_cast<uint64_t>(lastScan);
  std::unordered_set<std::string> keys;
  for (const bj::value& item : apps->get_array()) {
    auto app = readApp(item, lastScan, now);
    if (!app.ok()) return app.error();
    // Keys identify programs, so a second record with the same key makes the file ambiguous; it is
    // refused rather than merged.
    if (!keys.insert(app.value()->Key).second) {
      return damaged("Programm doppelt: " + app.value()->Key);
    }
    state.apps.push_back(std::move(app.value()));
  }
  // Sorting comes before the cut: what falls off is then the programs with the oldest scans,
  // whatever order the file had.
  sortHistory(state.apps);
  if (state.apps.size() > kMaxHistoryApps) state.apps.resize(kMaxHistoryApps);
  return state;
}

std::string formatUtc(int64_t seconds) {
  using namespace std::chrono;
  // The lower bound keeps the result readable by parseUtc, which refuses years before 1970: -5 is
  // written as 1970-01-01T00:00:00Z.
  const sys_seconds t{std::chrono::seconds{std::clamp<int64_t>(seconds, 0, kLatestTime)}};
  const sys_days day = floor<days>(t);
  const year_month_day ymd{day};
  // What is left after the whole days is the time of day: 90061 is one day and 3661 seconds, so
  // 1970-01-02T01:01:01Z.
  const hh_mm_ss<std::chrono::seconds> hms{t - day};
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02dZ", int(ymd.year()),
                unsigned(ymd.month()), unsigned(ymd.day()), int(hms.hours().count()),
                int(hms.minutes().count()), int(hms.seconds().count()));
  return buf;
}

std::optional<int64_t> parseUtc(std::string_view text) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  // The length check above makes these fixed positions valid.
  const int y = digits(text, 0, 4), mo = digits(text, 5, 2), d = digits(text, 8, 2);
  const int h = digits(text, 11, 2), mi = digits(text, 14, 2), s = digits(text, 17, 2);
  // A part that is not a number arrives as -1 and fails here too. A leap second (60) is refused.
  if (y < 1970 || mo < 0 || d < 0 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 || s > 59) {
    return std::nullopt;
  }
  using namespace std::chrono;
  const year_month_day ymd{year{y}, month{unsigned(mo)}, day{unsigned(d)}};
  // Catches month 0 or 13 and days the month does not have: 2023-02-29 is refused, 2024-02-29
  // passes.
  if (!ymd.ok()) return std::nullopt;
  // Dividing the days by one second gives a plain count of seconds: 1970-01-02T01:01:01Z is 86400
  // + 3600 + 60 + 1 = 90061, the reverse of formatUtc.
  return sys_days{ymd}.time_since_epoch() / std::chrono::seconds{1} + h * 3600 + mi * 60 + s;
}

}  // namespace core
