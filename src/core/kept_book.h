// The rule book kept from one run to the next, regeln.json beside the
// history: the tool's own firewall rules as the last good listing found
// them, and the time that listing began. A start whose firewall rule store
// has not been written since that time shows the kept rules at once and
// lists behind them to confirm; any other start waits for a listing.
//
// The file is one JSON object, written compact by the replies' JSON writer:
//
//   {"version":1,
//    "listed":N,          microseconds since 1970-01-01 UTC at which the
//                         listing began
//    "rules":[{"name":"…","path":"…","enabled":true}]}
//
// Every member shown must be there with its kind of value; members not
// shown are ignored. Anything else makes the file damaged: it is not used,
// and the next good listing writes it anew.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/history.h"
#include "core/rule_book.h"

namespace core {

inline constexpr std::string_view kKeptBookFile = "regeln.json";
inline constexpr int64_t kKeptBookVersion = 1;

// The file is at most this long (some thousands of the tool's rules); a
// longer one is not read, and a book that would be longer is not written.
inline constexpr size_t kMaxKeptBookBytes = 1 << 20;

// Decoding takes at most this much memory (a book of kMaxKeptBookBytes of
// real rules needs less than half of it); a file whose values need more is
// damaged.
inline constexpr size_t kMaxKeptBookParseMemory = 8 << 20;

// The rule store's write time and the system's clock need not tick alike (on
// Windows both move in steps of several milliseconds): a write less than this
// before the listing began may not have been seen by it.
inline constexpr std::chrono::seconds kKeyTimeMargin{2};

using WallTime = std::chrono::system_clock::time_point;

struct KeptBook {
  RuleBook::Rules rules;
  WallTime listed;
};

std::string encodeKeptBook(const KeptBook& book);

// The book in `text`; fails with a German reason when it is not such a file.
Result<KeptBook> decodeKeptBook(std::string_view text);

// Whether a listing that began at `listed` saw the rule store as it is when
// the store was last written at `keyWritten` and the clock shows `now`: the
// write came at least kKeyTimeMargin before the listing, and the listing
// lies not in the future (a clock set back).
bool listingCurrent(WallTime listed, WallTime keyWritten, WallTime now);

// What a start takes from the kept book: its rules when the file is there,
// whole, and current by the rule store's write time `keyWritten`; nothing
// otherwise. Without the store's time the file is not even read. A file that
// cannot be read or decoded gets one `log` line and is not used.
struct KeptStart {
  std::optional<RuleBook::Rules> rules;  // for RuleBook::startFrom
  std::optional<KeptBook> file;          // what the file holds, when it is whole
};
KeptStart readKeptBook(StoreFiles& files, const Result<WallTime>& keyWritten, WallTime now,
                       const std::function<void(std::string_view)>& log);

// Writes the book of the writing copy when it changes (RuleBook::Options::
// keep): when the rules differ from the file's, or the file's time no longer
// matches the rule store's. Thread-safe; a listing older than the one last
// written is ignored.
class BookKeeper {
 public:
  struct Options {
    StoreFiles* files = nullptr;
    std::function<Result<WallTime>()> keyWritten;  // the rule store's write time
    std::function<WallTime()> now;                 // the wall clock
    std::function<void(std::string_view)> log;     // one line per failed write
    std::optional<KeptBook> file;                  // what the file holds at start
  };
  explicit BookKeeper(Options options) : options_(std::move(options)) {}

  void keep(const RuleBook::Rules& rules, WallTime listed);

 private:
  Options options_;
  std::mutex mu_;
};

}  // namespace core
