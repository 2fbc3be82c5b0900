// A clock that moves only when the test moves it, so that code whose
// behaviour depends on elapsed time is stepped through its states without a
// single real wait standing in for synchronisation.
//
// Code under test reads the time with now() and waits with waitFor() (it is
// a WaitClock); stand-ins that "take time" block in sleepFor() until the test
// advances past their end. The test waits for the moment when the expected
// calls are blocked (awaitBlocked) and then advances.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <set>

#include "core/resolver.h"

class ManualClock : public WaitClock {
 public:
  using Duration = std::chrono::milliseconds;

  std::chrono::steady_clock::time_point now() const;
  // Moves the time on by `d` and wakes everything whose end has come.
  void advance(Duration d);

  // Blocks until the time has moved on by `d`.
  void sleepFor(Duration d);

  // WaitClock: returns when `done()` holds or `limit` has passed.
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
  std::multiset<Duration> sleeping_, waiting_;  // ends of blocked calls
  size_t waitCalls_ = 0;
};
