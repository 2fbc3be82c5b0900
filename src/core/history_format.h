// The history's records and its file, verlauf.json in the data folder.
//
// The file is one JSON object, written compact by the JSON writer of the
// replies (members in the order below, the same escapes), UTF-8:
//
//   {"version":1,              the format; any other value is not read
//    "lastScan":N,             number of the latest scan taken in (0: none)
//    "apps":[                  newest first, at most kMaxHistoryApps
//      {"key":"…",             the scan's App.Key; unique in the file
//       "name":"…","path":"…","company":"…","desc":"…",
//       "system":false,        these five as the latest scan saw them
//       "firstSeen":"2026-12-17T08:45:21Z",
//       "lastSeen":"2026-12-17T09:02:03Z",  UTC, RFC 3339, whole seconds
//       "scans":N,             scans it appeared in, at least 1
//       "lastScan":N,          number of the latest scan it appeared in
//       "baseline":true,       taken in by the first scan into an empty history
//       "hosts":[{"remote":"…","host":"…"}],  most recent first, at most
//                              kMaxHistoryHosts; "host" empty when no name
//       "signature":"trusted", the file's last signature check, a name of
//       "signer":"…",          os::signatureKindName, and the signer; both
//                              left out while no check has told anything
//       "claimed":"…",         the latest other path a process of the program
//                              named itself; left out while none did
//       "unconfirmed":true}]}  the latest scan could not confirm the path;
//                              left out when it could
//
// Every member shown must be there with its kind of value, except the two of
// the signature, "claimed" and "unconfirmed", which older files lack; members not shown are
// ignored, so a later version 1 may add some, and a signature kind not known
// here counts as no check. Anything else makes the file damaged as a whole.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "os/signature.h"
#include "text/json_writer.h"

namespace core {

inline constexpr int64_t kHistoryFormatVersion = 1;

// 9999-12-31T23:59:59Z, the latest time with a four-digit year.
inline constexpr int64_t kLatestTime = 253402300799;

// The file is at most this long: a longer one is not read and counts as
// damaged, and the writer leaves out the programs seen longest ago to stay
// within it.
inline constexpr size_t kMaxHistoryFileBytes = 4 << 20;

// Decoding a file takes at most this much memory for the parsed document
// (measured: a full history of 4 MiB needs about a fifth of it); a file whose
// values need more counts as damaged.
inline constexpr size_t kMaxHistoryParseMemory = 48 << 20;

// Counters above this are refused: the page reads them as JavaScript
// numbers, exact up to 2^53, and a scan more can never overflow them.
inline constexpr int64_t kMaxHistoryCount = (int64_t{1} << 53) - 1;

// At most this many programs are kept; the one seen longest ago goes first.
inline constexpr size_t kMaxHistoryApps = 2000;

// At most this many remote hosts are kept per program.
inline constexpr size_t kMaxHistoryHosts = 20;

// A remote endpoint of a program as the history keeps it: the address and
// the name found for it. The text shown is the name, or the address when no
// name is known.
struct HistoryHost {
  std::string Remote;
  std::string Host;

  std::string_view text() const { return Host.empty() ? Remote : Host; }
};

// One program of the history. Times are seconds since 1970-01-01 UTC.
struct HistoryApp {
  std::string Key;
  std::string Name;
  std::string Path;
  std::string Company;
  std::string Desc;
  bool System = false;
  int64_t FirstSeen = 0;
  int64_t LastSeen = 0;
  int64_t Scans = 0;
  uint64_t LastScan = 0;
  bool Baseline = false;
  std::vector<HistoryHost> Hosts;  // most recent first, no text twice
  os::Signature Signature;         // the last check of the file at Path
  std::string Claimed;             // the latest false path a process of it named; "" none
  bool Unconfirmed = false;        // the latest scan could not confirm the path
};

// A record is never changed once made: an update makes a new one, so that
// readers share records without copying them.
using HistoryRecord = std::shared_ptr<const HistoryApp>;

// What the file holds.
struct HistoryState {
  uint64_t lastScan = 0;
  std::vector<HistoryRecord> apps;
};

// The order of the history: latest scan first, then by key. The last program
// in this order is the one that the bound drops first.
bool historyBefore(const HistoryApp& a, const HistoryApp& b);
void sortHistory(std::vector<HistoryRecord>& apps);

// The file's text for `state`, its programs written in the order given, as
// many of them as fit into `maxBytes` (the rest are left out from the end).
std::string encodeHistory(const HistoryState& state, size_t maxBytes = kMaxHistoryFileBytes);

// The state in `text`, programs in the history's order; more than
// kMaxHistoryApps programs or kMaxHistoryHosts hosts are cut to the bound.
// Counters must lie within kMaxHistoryCount, and no program may have been
// seen in more scans than the history counts. Times after `now` are taken as
// `now`, and a first sighting after the last one as the last one. Fails with
// a German reason when the text is not such a file or needs more than
// kMaxHistoryParseMemory to decode.
Result<HistoryState> decodeHistory(std::string_view text, int64_t now = kLatestTime);

// The members that a program's object in the file and in the reply share,
// in two runs: key, name, path, company and desc; then firstSeen, lastSeen
// and scans.
void appendHistoryNames(json::Object& o, const HistoryApp& a);
void appendHistorySightings(json::Object& o, const HistoryApp& a);

// `seconds` since 1970 as "YYYY-MM-DDTHH:MM:SSZ"; clamped to the years 1970
// to 9999.
std::string formatUtc(int64_t seconds);

// The seconds of a time written by formatUtc; nothing for any other text.
std::optional<int64_t> parseUtc(std::string_view text);

}  // namespace core
