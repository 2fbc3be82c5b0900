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

#include "base/clock.h"
#include "base/result.h"
#include "core/apps.h"

namespace core {

// Reverse DNS for one address within a deadline: the host names found.
using ResolverFn = std::function<Result<std::vector<std::string>>(
    const std::string& address, std::chrono::milliseconds deadline)>;

// The system's resolver (os::reverseLookup). It cannot be cancelled: a lookup
// that overruns its deadline on `clock` runs to its end and then counts as
// failed.
ResolverFn systemResolver(std::shared_ptr<Clock> clock = realClock());

class Resolver {
 public:
  // resolve() waits for its lookups on `clock`.
  explicit Resolver(ResolverFn lookup, std::shared_ptr<Clock> clock = realClock());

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

}  // namespace core
