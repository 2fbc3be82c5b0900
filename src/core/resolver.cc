#include "core/resolver.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "os/name_lookup.h"

namespace core {

namespace {

constexpr size_t kLookupSlots = 16;
constexpr auto kLookupDeadline = std::chrono::milliseconds(1500);
constexpr auto kOverallWait = std::chrono::milliseconds(3500);

// The lookups of one resolve() call. Its workers hold it for as long as they
// run, which may be longer than the call.
struct LookupBatch {
  std::mutex m;
  std::deque<std::string> queue;
  size_t finished = 0;
};

std::string firstName(const Result<std::vector<std::string>>& r) {
  if (!r.ok() || r.value().empty()) return "";
  std::string name = r.value().front();
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

}  // namespace

struct Resolver::Shared {
  ResolverFn lookup;
  std::shared_ptr<Clock> clock;
  // Guards hostCache only; held for map reads and writes, never during a
  // lookup or the wait.
  mutable std::mutex mu;
  std::unordered_map<std::string, std::string> hostCache;

  // One worker: looks up queued addresses until the queue is empty.
  void drain(LookupBatch& batch) {
    for (;;) {
      std::string address;
      {
        std::lock_guard<std::mutex> lock(batch.m);
        if (batch.queue.empty()) return;
        address = std::move(batch.queue.front());
        batch.queue.pop_front();
      }
      std::string name;
      try {
        name = firstName(lookup(address, kLookupDeadline));
      } catch (...) {
        // A lookup that failed in any way is cached as having no name.
      }
      {
        std::lock_guard<std::mutex> lock(mu);
        hostCache[address] = name;
      }
      {
        std::lock_guard<std::mutex> lock(batch.m);
        ++batch.finished;
      }
      clock->wake();
    }
  }
};

ResolverFn systemResolver(std::shared_ptr<Clock> clock) {
  // getnameinfo cannot be cancelled: the lookup holds its slot until the
  // system resolver returns, and an answer after the deadline counts as none.
  // Abandoning it instead would let lookups pile up beyond the slots.
  return [clock = std::move(clock)](
             const std::string& address,
             std::chrono::milliseconds deadline) -> Result<std::vector<std::string>> {
    const auto start = clock->now();
    auto names = os::reverseLookup(address);
    if (clock->now() - start > deadline) return fail("Zeitüberschreitung");
    return names;
  };
}

Resolver::Resolver(ResolverFn lookup, std::shared_ptr<Clock> clock)
    : shared_(std::make_shared<Shared>()) {
  shared_->lookup = std::move(lookup);
  shared_->clock = std::move(clock);
}

std::optional<std::string> Resolver::cached(const std::string& address) const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  auto it = shared_->hostCache.find(address);
  if (it == shared_->hostCache.end()) return std::nullopt;
  return it->second;
}

void Resolver::resolve(std::vector<App>& apps) {
  auto batch = std::make_shared<LookupBatch>();
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    std::unordered_set<std::string> seen;
    for (const App& app : apps) {
      for (const Conn& c : app.Conns) {
        if (!shared_->hostCache.count(c.Remote) && seen.insert(c.Remote).second) {
          batch->queue.push_back(c.Remote);
        }
      }
    }
  }
  const size_t total = batch->queue.size();
  if (total > 0) {
    // One worker per lookup slot; addresses beyond the slots wait in the
    // queue and are looked up by the first worker that becomes free.
    size_t started = 0;
    for (size_t i = 0; i < std::min(total, kLookupSlots); ++i) {
      try {
        std::thread([shared = shared_, batch] { shared->drain(*batch); }).detach();
        ++started;
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the started ones share the queue
      }
    }
    // Without any worker the addresses stay unnamed this time.
    if (started > 0) {
      shared_->clock->waitFor(kOverallWait, [&] {
        std::lock_guard<std::mutex> lock(batch->m);
        return batch->finished == total;
      });
    }
  }
  std::lock_guard<std::mutex> lock(shared_->mu);
  for (App& app : apps) {
    for (Conn& c : app.Conns) {
      auto it = shared_->hostCache.find(c.Remote);
      c.Host = it == shared_->hostCache.end() ? "" : it->second;
    }
  }
}

}  // namespace core
