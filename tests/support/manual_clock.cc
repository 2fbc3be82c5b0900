/*
 * Keeps simulated time under one mutex and lets the test and the code under test wait for each
 * other on one condition variable. A blocking call records its end, announces it and sleeps until
 * advance() reaches that end. Both sides share the variable, so notifications go to all waiters.
 */
#include "tests/support/manual_clock.h"

#include <algorithm>

namespace {

constexpr auto kRealLimit = std::chrono::seconds(15);

}  // namespace

ManualClock::ManualClock(std::chrono::system_clock::time_point wallStart) : wall_(wallStart) {}

std::chrono::steady_clock::time_point ManualClock::now() const {
  std::lock_guard<std::mutex> lock(m_);
  // Far from the epoch, so that "now minus a limit" stays a valid time.
  return std::chrono::steady_clock::time_point{} + std::chrono::hours(24) + now_;
}

std::chrono::system_clock::time_point ManualClock::wallNow() const {
  std::lock_guard<std::mutex> lock(m_);
  return wall_;
}

void ManualClock::advance(Duration d) {
  std::lock_guard<std::mutex> lock(m_);
  now_ += d;
  wall_ += d;
  cv_.notify_all();
}

void ManualClock::setWallNow(std::chrono::system_clock::time_point t) {
  std::lock_guard<std::mutex> lock(m_);
  wall_ = t;
}

void ManualClock::sleepFor(Duration d) {
  std::unique_lock<std::mutex> lock(m_);
  const Duration end = now_ + d;
  // Kept as an iterator because erasing by value would also drop other calls with the same end.
  auto entry = sleeping_.insert(end);
  cv_.notify_all();
  cv_.wait(lock, [&] { return now_ >= end; });
  sleeping_.erase(entry);
  cv_.notify_all();
}

void ManualClock::waitFor(Duration limit, const std::function<bool()>& done) {
  std::unique_lock<std::mutex> lock(m_);
  ++waitCalls_;
  const Duration end = now_ + limit;
  auto entry = waiting_.insert(end);
  cv_.notify_all();
  // done() runs with m_ held, so it must not call this clock.
  cv_.wait(lock, [&] { return done() || now_ >= end; });
  waiting_.erase(entry);
  cv_.notify_all();
}

void ManualClock::wake() {
  // Without the lock, the notification could fall between a waiter's check and its sleep and be
  // lost.
  std::lock_guard<std::mutex> lock(m_);
  cv_.notify_all();
}

// The caller holds m_. At now_ = 100 ms, ends of 100 and 150 ms give 1: a due call no longer
// counts, even before its thread erases the entry.
size_t ManualClock::pending(const std::multiset<Duration>& ends) const {
  return static_cast<size_t>(
      std::count_if(ends.begin(), ends.end(), [&](Duration end) { return end > now_; }));
}

bool ManualClock::awaitBlocked(size_t sleepers, size_t waiters) {
  std::unique_lock<std::mutex> lock(m_);
  return cv_.wait_for(lock, kRealLimit, [&] {
    return pending(sleeping_) == sleepers && pending(waiting_) == waiters;
  });
}

bool ManualClock::await(const std::function<bool()>& condition) {
  std::unique_lock<std::mutex> lock(m_);
  return cv_.wait_for(lock, kRealLimit, condition);
}

size_t ManualClock::waitCalls() const {
  std::lock_guard<std::mutex> lock(m_);
  return waitCalls_;
}
