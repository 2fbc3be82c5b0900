// The history of the programs that went online: every successful scan adds
// its programs to it, and it outlives the process in verlauf.json in the
// data folder (format in history_format.h).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "core/apps.h"
#include "core/history_format.h"

namespace core {

inline constexpr std::string_view kHistoryFile = "verlauf.json";
inline constexpr std::string_view kDamagedHistoryFile = "verlauf.json.defekt";

// Changes are written at most this often while scans come in; flush() writes
// the rest.
inline constexpr std::chrono::seconds kHistoryWriteInterval{10};

// A program first seen less than this long ago is new, unless it belongs to
// the baseline.
inline constexpr std::chrono::hours kNewFor{24};

// The store's files, by plain file name, in the data folder. The data
// folder's own file access implements it: no reparse point followed, no
// hard-linked file written.
class StoreFiles {
 public:
  virtual ~StoreFiles() = default;

  // The whole content of `name`, or nothing when there is no such file. Of
  // a file longer than `maxBytes` only the first `maxBytes` + 1 bytes come
  // back. An error means that the file could not be read (another process
  // holds it, an I/O fault), not that its content is bad.
  virtual Result<std::optional<std::string>> read(std::string_view name, size_t maxBytes) = 0;

  // Gives `name` the content `bytes` in one step: afterwards the file holds
  // either its old content or `bytes`, whole, never a part (written to a
  // temporary file in the same folder, flushed, then renamed over `name`).
  virtual Status replace(std::string_view name, std::string_view bytes) = 0;

  // Renames `from` to `to`; a file named `to` is replaced.
  virtual Status rename(std::string_view from, std::string_view to) = 0;
};

// The history as the store hands it out: its records, shared, not copied.
struct HistorySnapshot {
  std::vector<HistoryRecord> apps;  // newest first
  uint64_t onlineScan = 0;          // the programs of this scan are online; 0: none
  int64_t now = 0;                  // seconds since 1970, UTC

  // Whether `a` was in the latest scan of this run.
  bool online(const HistoryApp& a) const;
  // Whether `a` is new (kNewFor) at `now`. A first sighting after `now` (the
  // clock was turned back) is recent.
  bool isNew(const HistoryApp& a) const;
};

// The store. One per process; every method may be called from any thread.
//
// Scans overlap, so updates are ordered by a ticket that a scan takes when
// it starts (beginScan) and hands back with its programs (finishScan) or
// drops when it fails. Updates are applied in ticket order, each exactly
// once: one whose predecessors are still open is kept aside, and the call
// that closes the last open predecessor applies it. No caller ever waits for
// another scan.
//
// Locks: `mu_` guards the state and is held only to apply an update or to
// copy the record pointers out; `writeMu_` keeps file writes in order and is
// taken before `mu_`, never while holding it. The file and the log are never
// touched under `mu_`.
class HistoryStore {
 public:
  using LogFn = std::function<void(std::string_view)>;

  struct Options {
    StoreFiles* files = nullptr;                 // not owned; outlives the store
    std::shared_ptr<Clock> clock = realClock();  // its wall time dates the records; null: real
    LogFn log;                                   // empty: logEntry of log.h
    bool readOnly = false;                       // reads the file; never writes or renames it
  };

  // A place in the order of updates and the time at which the scan's
  // programs count as seen. Dropping it unfinished closes its place.
  class Ticket {
   public:
    Ticket(Ticket&& other) noexcept;
    Ticket& operator=(Ticket&& other) noexcept;
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

   private:
    friend class HistoryStore;
    Ticket(HistoryStore* store, uint64_t number, int64_t time)
        : store_(store), number_(number), time_(time) {}
    HistoryStore* store_ = nullptr;  // null once finished or moved from
    uint64_t number_ = 0;
    int64_t time_ = 0;
  };

  // Reads verlauf.json. Without the file the history starts empty. A file
  // that cannot be read (held by another process, an I/O fault) stays as it
  // is: the history of this run lives in memory only, nothing is written,
  // and a log entry says so. A file that can be read but not decoded (or is
  // longer than kMaxHistoryFileBytes) is renamed to verlauf.json.defekt
  // (replacing an older one), a log entry says why, and the history starts
  // empty; when even the rename fails, nothing is written in this run, so
  // the file is not lost.
  explicit HistoryStore(Options options);
  HistoryStore(const HistoryStore&) = delete;
  HistoryStore& operator=(const HistoryStore&) = delete;

  // Call when a scan starts; reads the clock. Later updates wait for this
  // ticket, so it lives no longer than its scan.
  Ticket beginScan();

  // Takes in the programs of a successful scan, in ticket order (see above).
  // Each program's record is updated or made: name, path, company, desc and
  // system as seen now; last seen at the ticket's time; one more scan; its
  // endpoints' names (or addresses) in front of its hosts. The first scan
  // into an empty history makes the baseline. Then writes the file if a
  // write is due.
  void finishScan(Ticket ticket, const std::vector<App>& apps);

  // The history newest first, with the online scan and the clock's time.
  HistorySnapshot snapshot() const;

  // Whether a program of the history has exactly this path (letter case and
  // every character as the latest scan reported it); never for "".
  bool hasPath(std::string_view path) const;

  // Keeps `signature` as the last check of the program whose path is exactly
  // `path`; written with the next write that is due. Nothing for "" or a
  // path the history does not hold.
  void noteSignature(std::string_view path, const os::Signature& signature);

  // Writes the file when something changed and the last write is at least
  // kHistoryWriteInterval ago (or the clock went back).
  void writeIfDue();

  // Writes the file now when something changed since the last write: at quit.
  void flush();

 private:
  // A scan's program as the history takes it in.
  struct Seen {
    std::string key, name, path, company, desc;
    bool system = false;
    std::vector<HistoryHost> hosts;  // in the scan's order, no text twice
    std::string claimed;
    bool unconfirmed = false;
  };
  struct Update {
    int64_t time = 0;
    std::vector<Seen> apps;
  };

  void close(uint64_t number, std::optional<Update> update);
  void applyReady();  // with mu_ held
  void apply(const Update& update);
  void evict();
  std::vector<HistoryRecord> records() const;  // with mu_ held
  void write(bool force);
  int64_t nowSeconds() const;
  void load();

  StoreFiles* files_;
  std::shared_ptr<Clock> clock_;
  LogFn log_;
  bool readOnly_;

  std::mutex writeMu_;
  std::string lastWriteError_;  // guarded by writeMu_; empty after a good write

  mutable std::mutex mu_;
  std::unordered_map<std::string, HistoryRecord> apps_;
  uint64_t lastScan_ = 0;        // scans taken in, over all runs
  bool scannedThisRun_ = false;  // online means: in scan lastScan_ of this run
  uint64_t nextTicket_ = 0;      // tickets of this run
  uint64_t nextToApply_ = 0;
  std::map<uint64_t, std::optional<Update>> closed_;  // waiting for predecessors
  bool dirty_ = false;
  bool writable_ = true;              // false when the file on disk must stay as it is
  std::optional<int64_t> lastWrite_;  // time of the last write attempt
};

}  // namespace core
