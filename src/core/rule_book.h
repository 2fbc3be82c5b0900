// The one owner of the firewall's rule listing. A listing starts a
// PowerShell that enumerates every rule of the machine, which on a machine
// with many rules takes tens of seconds, so requests share listings:
//
// - every request that arrives while a listing runs waits for that listing;
// - an automatic refresh accepts the book of a listing that began at most
//   `maxAge` ago;
// - any other request gets a listing that began no earlier than itself, or
//   shares the one that is running;
// - markStale() after the program changed the firewall: no request after it
//   takes a book or a running listing from before it;
// - a listing that fails leaves the last good book in force, with one log
//   line; before the first good listing there is no book, only the error.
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
  };

  // What a request gets: the book in force, or, before the first good
  // listing, no book and the message of the failure that the request waited
  // for.
  struct Lookup {
    std::shared_ptr<const Rules> rules;
    std::string error;

    // The book's rules; none when there is no book.
    const Rules& rulesOrNone() const;
  };

  // A request under way; get() waits for its listing.
  class Pending {
   public:
    explicit Pending(std::shared_future<Lookup> f) : f_(std::move(f)) {}
    Lookup get() const { return f_.get(); }

   private:
    std::shared_future<Lookup> f_;
  };

  explicit RuleBook(Options options);
  // Waits for the listings that still run: they call into `list`.
  ~RuleBook();
  RuleBook(const RuleBook&) = delete;
  RuleBook& operator=(const RuleBook&) = delete;

  // `automatic`: an automatic refresh, which accepts a book up to maxAge old.
  Pending request(bool automatic);
  Lookup get(bool automatic) { return request(automatic).get(); }

  // Starts a listing unless one that no change has outdated is running.
  void prefetch() { (void)request(false); }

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

  std::shared_ptr<State> state_;
};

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
