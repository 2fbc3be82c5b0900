// Reverse name resolution for the scan reply: a process-wide cache, filled by
// parallel lookups within a bounded wait.
#include <condition_variable>
#include <deque>
#include <memory>
#include <system_error>
#include <thread>
#include <unordered_set>

#include "core/server.h"
#include "os/os.h"

namespace {

constexpr size_t kLookupSlots = 16;
constexpr auto kLookupDeadline = std::chrono::milliseconds(1500);
constexpr auto kOverallWait = std::chrono::milliseconds(3500);

// The lookups of one resolve() call. Its workers hold it (and the server)
// for as long as they run, which may be longer than the call.
struct LookupBatch {
  std::mutex m;
  std::condition_variable done;
  std::deque<std::string> queue;
  size_t finished = 0;
};

std::string firstName(const Result<std::vector<std::string>>& r) {
  if (!r.ok() || r.value().empty()) return "";
  std::string name = r.value().front();
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// Starts one worker that looks up queued addresses until the queue is empty.
// Throws std::system_error when no thread can be had.
void startLookupWorker(std::shared_ptr<server> self, std::shared_ptr<LookupBatch> batch) {
  std::thread([self, batch] {
    for (;;) {
      std::string address;
      {
        std::lock_guard<std::mutex> lock(batch->m);
        if (batch->queue.empty()) return;
        address = std::move(batch->queue.front());
        batch->queue.pop_front();
      }
      std::string name;
      try {
        name = firstName(self->resolver(address, kLookupDeadline));
      } catch (...) {
        // A lookup that failed in any way is cached as having no name.
      }
      {
        std::lock_guard<std::mutex> lock(self->mu);
        self->hostCache[address] = name;
      }
      std::lock_guard<std::mutex> lock(batch->m);
      ++batch->finished;
      batch->done.notify_all();
    }
  }).detach();
}

}  // namespace

ResolverFn systemResolver() {
  // getnameinfo cannot be cancelled: the lookup holds its slot until the
  // system resolver returns, and an answer after the deadline counts as none.
  // Abandoning it instead would let lookups pile up beyond the slots.
  return [](const std::string& address,
            std::chrono::milliseconds deadline) -> Result<std::vector<std::string>> {
    const auto start = SteadyClock::now();
    auto names = os::reverseLookup(address);
    if (SteadyClock::now() - start > deadline) return fail("Zeitüberschreitung");
    return names;
  };
}

void server::resolve(std::vector<App>& apps) {
  auto batch = std::make_shared<LookupBatch>();
  {
    std::lock_guard<std::mutex> lock(mu);
    std::unordered_set<std::string> seen;
    for (const App& app : apps) {
      for (const Conn& c : app.Conns) {
        if (!hostCache.count(c.Remote) && seen.insert(c.Remote).second) {
          batch->queue.push_back(c.Remote);
        }
      }
    }
  }
  const size_t total = batch->queue.size();
  if (total > 0) {
    // One worker per lookup slot; addresses beyond the slots wait in the
    // queue and are looked up by the first worker that becomes free.
    auto self = shared_from_this();
    size_t started = 0;
    for (size_t i = 0; i < std::min(total, kLookupSlots); ++i) {
      try {
        startLookupWorker(self, batch);
        ++started;
      } catch (const std::system_error&) {
        break;  // no more threads to be had: the started ones share the queue
      }
    }
    // Without any worker the addresses stay unnamed this time.
    if (started > 0) {
      std::unique_lock<std::mutex> lock(batch->m);
      batch->done.wait_for(lock, kOverallWait, [&] { return batch->finished == total; });
    }
  }
  std::lock_guard<std::mutex> lock(mu);
  for (App& app : apps) {
    for (Conn& c : app.Conns) {
      auto it = hostCache.find(c.Remote);
      c.Host = it == hostCache.end() ? "" : it->second;
    }
  }
}
