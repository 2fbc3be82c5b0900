// Reverse name resolution for the scan reply: the host names of remote
// addresses, from a cache that lives as long as the process and only grows,
// filled by parallel lookups within a bounded wait.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/apps.h"
#include "base/result.h"

// Reverse DNS for one address within a deadline: the host names found.
using ResolverFn = std::function<Result<std::vector<std::string>>(
    const std::string& address, std::chrono::milliseconds deadline)>;

// The system's resolver (os::reverseLookup). It cannot be cancelled: a lookup
// that overruns its deadline runs to its end and then counts as failed.
ResolverFn systemResolver();

// Where resolve() waits for its lookups. The program waits on the steady
// clock; tests use a clock that moves only when they move it.
class WaitClock {
 public:
  virtual ~WaitClock() = default;
  // Returns once `done()` holds or `limit` has passed on this clock. `done`
  // is evaluated again after every wake().
  virtual void waitFor(std::chrono::milliseconds limit, const std::function<bool()>& done) = 0;
  // Tells the waiters that what their `done` reads may have changed.
  virtual void wake() = 0;
};

// A WaitClock on the steady clock.
std::shared_ptr<WaitClock> steadyWaitClock();

class Resolver {
 public:
  explicit Resolver(ResolverFn lookup, std::shared_ptr<WaitClock> clock = steadyWaitClock());

  // Sets the Host of every Conn from the cache, after looking up the
  // addresses that are not in it yet: at most 16 at a time, each with a
  // deadline of 1.5 s from when it gets its slot, and waiting for them at
  // most 3.5 s from when the last was started. Lookups still running then
  // go on in the background and fill the cache for later calls; a failed
  // one is cached as the empty name and never retried. Never fails.
  void resolve(std::vector<App>& apps);

  // The cached name of `address` (empty: looked up, no name found), or
  // nothing when no lookup of it has finished yet.
  std::optional<std::string> cached(const std::string& address) const;

 private:
  struct Shared;  // the cache and its lock; lookups hold it beyond a call
  std::shared_ptr<Shared> shared_;
};
