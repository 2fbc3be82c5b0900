// The one owner of the firewall's rule listing. A listing starts a
// PowerShell that enumerates every rule of the machine, which on a machine
// with many rules takes tens of seconds, so requests share listings:
//
// - every request that arrives while a listing runs waits for that listing;
// - the requests of one refresh of the page (the same refresh id) share what
//   its first request got, so a refresh costs at most one listing;
// - an automatic refresh accepts the book of a listing that began at most
//   `maxAge` ago; when the book is older, it takes the book all the same and
//   starts a listing behind it for the next refresh, unless a change outdated
//   the book, in which case it waits for a listing;
// - any other request gets a listing that began no earlier than itself, or
//   shares the one that is running; so does current(), which lifts of blocks
//   use, also as the first request of a run;
// - a book kept from the last run (startFrom) serves the first load and the
//   automatic refreshes at once until the first listing ends or a change
//   comes;
// - markStale() after the program changed the firewall: no request after it
//   takes a book or a running listing from before it;
// - a listing that fails leaves the last good book in force, with one log
//   line, and tells whoever it answers that it failed; before the first good
//   listing there is no book, only the error.
//
// Listings run on threads of the book, so a caller may start one, do other
// work, and wait for it afterwards, or not at all.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "core/platform.h"

namespace core {

class RuleBook {
 public:
  using Rules = std::vector<Rule>;

  struct Options {
    std::function<Result<Rules>()> list;         // one listing of the firewall
    std::shared_ptr<Clock> clock = realClock();  // the books' ages
    std::function<void(std::string_view)> log;   // one line per failed listing
    // The age of a book that automatic refreshes take.
    std::chrono::steady_clock::duration maxAge = std::chrono::seconds(60);
    // Told of every good listing that became the book, with the wall time at
    // which it began; called on the listing's thread, outside the book's
    // lock, possibly from two threads at once.
    std::function<void(const Rules&, std::chrono::system_clock::time_point)> keep = {};
  };

  // What a request gets. `rules` is the book in force, the last good
  // listing, which keeps telling which programs are blocked through any
  // number of failed listings; none before the first good listing.
  // `failed` says that the listing this answer stands for failed, and
  // `error` holds its message: the book is then older than what the request
  // asked for. That listing is the one the request waited for or shared, or,
  // for a request answered at once, the newest listing that ended (see
  // request()); a newer good book than the failed listing clears it.
  struct Lookup {
    std::shared_ptr<const Rules> rules;
    bool failed = false;
    std::string error;  // empty unless failed

    // The book's rules; none when there is no book.
    const Rules& rulesOrNone() const;
  };

  // A request under way; get() waits for its listing.
  class Pending {
   public:
    explicit Pending(std::shared_future<Lookup> f) : f_(std::move(f)) {}
    Lookup get() const { return f_.get(); }
    // Whether get() returns at once.
    bool done() const { return f_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

   private:
    std::shared_future<Lookup> f_;
  };

  explicit RuleBook(Options options);
  // Waits for the listings that still run: they call into `list`.
  ~RuleBook();
  RuleBook(const RuleBook&) = delete;
  RuleBook& operator=(const RuleBook&) = delete;

  // `automatic`: an automatic refresh, which accepts a book up to maxAge old.
  // An answer given at once, without a listing, stands for the newest listing
  // that ended: it is failed when that one failed, also when the book is
  // taken because it ran out and a listing starts behind it. Only the kept
  // book, before any listing of this run ended, stands for no listing.
  // `refresh`: the page's id of the refresh the request belongs to (empty:
  // none); a later request of the same refresh gets the same answer, unless a
  // change came in between.
  Pending request(bool automatic, std::string_view refresh = {});
  Lookup get(bool automatic, std::string_view refresh = {}) {
    return request(automatic, refresh).get();
  }

  // For a change of the firewall that must act on what it holds now (lifting
  // blocks, judging a rule that is already there): the running listing that
  // no change has outdated, or a new one. Never a book without a listing, not
  // the kept book, not the start's listing once it ended; the start's listing
  // stays for the first load.
  Pending current();

  // Starts a listing unless one that no change has outdated is running. The
  // first request that is not automatic takes it, even when it has ended,
  // if no change came and it began at most maxAge before: the start lists
  // for the first load of the page it opens. get() of the result waits for
  // that listing.
  Pending prefetch();

  // Takes `rules`, kept from the last run, as the book before any listing:
  // the request that takes the start's listing (see prefetch) and automatic
  // requests take it at once until a listing ends or markStale() is called.
  // Call it before the first request, then prefetch() to confirm it.
  void startFrom(Rules rules);

  // The firewall changed: later requests list again.
  void markStale();

  // How old a book automatic refreshes take (from now on).
  std::chrono::steady_clock::duration maxAge() const;
  void setMaxAge(std::chrono::steady_clock::duration maxAge);

  // Listings started so far.
  uint64_t listings() const;

 private:
  struct Listing;
  struct State;
  static void run(State& s, const std::shared_ptr<Listing>& listing);
  // Starts a listing; `state_->mu` is held.
  std::shared_ptr<Listing> startLocked();
  void launch(const std::shared_ptr<Listing>& listing);

  std::shared_ptr<State> state_;
};

// The book remembers what this many of the latest refreshes got: enough for
// a few pages at once, each with one refresh under way.
inline constexpr size_t kRememberedRefreshes = 16;

// The age of the book that automatic refreshes take while a change watch of
// the firewall's rule store works: the watch tells of the changes, and a
// listing at least this often covers whatever it may miss.
inline constexpr std::chrono::minutes kWatchedMaxAge{5};

// Follows a change watch of the rule store until it fails: meanwhile every
// change marks the book stale and automatic refreshes take a book up to
// kWatchedMaxAge old; afterwards the minute holds again, and the failure
// gets one log line. `wait` waits up to its limit and tells whether the
// store changed (os::RegistryWatch::wait).
void followRuleChanges(RuleBook& book,
                       const std::function<Result<bool>(std::chrono::milliseconds)>& wait,
                       const std::function<void(std::string_view)>& log);

}  // namespace core
