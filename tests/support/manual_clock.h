// The test form of Clock: a clock that moves only when the test moves it, so
// that code whose behaviour depends on elapsed time is stepped through its
// states without a single real wait standing in for synchronisation.
//
// Code under test reads the time with now() and wallNow() and waits with
// waitFor(); stand-ins that "take time" block in sleepFor() until the test
// advances past their end. The test waits for the moment when the expected
// calls are blocked (awaitBlocked) and then advances.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

#include "base/clock.h"

class ManualClock : public Clock {
 public:
  using Duration = std::chrono::milliseconds;

  // The wall time starts at `wallStart`.
  explicit ManualClock(std::chrono::system_clock::time_point wallStart =
                           std::chrono::system_clock::time_point{} + std::chrono::hours(24));

  std::chrono::steady_clock::time_point now() const override;
  std::chrono::system_clock::time_point wallNow() const override;

  // Moves the time on by `d`, the steady time and the wall time alike, and
  // wakes everything whose end has come.
  void advance(Duration d);

  // Sets the wall time alone, back or forth, as a user who changes the
  // system's time; the steady time stays.
  void setWallNow(std::chrono::system_clock::time_point t);

  // Blocks until the time has moved on by `d`.
  void sleepFor(Duration d);

  // Returns when `done()` holds or `limit` has passed.
  using Clock::waitFor;
  void waitFor(Duration limit, const std::function<bool()>& done) override;
  void wake() override;

  // Waits (in real time, at most 15 s) until exactly `sleepers` calls of
  // sleepFor and `waiters` calls of waitFor are blocked with their end still
  // ahead. False on time-out.
  bool awaitBlocked(size_t sleepers, size_t waiters);
  // Waits (in real time, at most 15 s) until `condition` holds; it is
  // checked again after every advance() and wake(). False on time-out.
  bool await(const std::function<bool()>& condition);

  // How many times waitFor was called.
  size_t waitCalls() const;

 private:
  size_t pending(const std::multiset<Duration>& ends) const;  // ends after now_

  mutable std::mutex m_;
  std::condition_variable cv_;
  Duration now_{0};
  std::chrono::system_clock::time_point wall_;
  std::multiset<Duration> sleeping_, waiting_;  // ends of blocked calls
  size_t waitCalls_ = 0;
};
