/*
 * Reads on a detached thread while the caller waits up to `limit`; the two share a Batch, which
 * lives until both have let go of it.
 */
#include "windows/version_reads.h"

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

namespace windows {

namespace {

// Reads that are still running after their caller stopped waiting.
std::atomic<int> stalled{0};

struct Batch {
  std::mutex mu;
  std::condition_variable done;
  std::unordered_map<std::string, os::VersionText> texts;
  bool finished = false;
  bool abandoned = false;  // the caller stopped waiting; set under mu
};

}  // namespace

std::unordered_map<std::string, os::VersionText> readVersions(std::vector<std::string> paths,
                                                              const VersionReader& read,
                                                              std::chrono::milliseconds limit) {
  if (paths.empty() || stalled.load() >= kMaxStalledVersionReads) return {};
  auto batch = std::make_shared<Batch>();
  std::thread([batch, paths = std::move(paths), read] {
    for (const std::string& path : paths) {
      // Read without the lock, which wait_for must take again before the caller can return at its
      // limit.
      os::VersionText text = read(path);
      std::lock_guard<std::mutex> lock(batch->mu);
      batch->texts.emplace(path, std::move(text));
    }
    std::lock_guard<std::mutex> lock(batch->mu);
    batch->finished = true;
    // Counted out only if the caller counted it in: both happen under mu, so a batch that finishes
    // first is never counted.
    if (batch->abandoned) --stalled;
    batch->done.notify_all();
  }).detach();
  std::unique_lock<std::mutex> lock(batch->mu);
  if (!batch->done.wait_for(lock, limit, [&] { return batch->finished; })) {
    batch->abandoned = true;
    ++stalled;
  }
  // Copied under the lock, as a late reader may still add texts.
  return batch->texts;
}

}  // namespace windows
