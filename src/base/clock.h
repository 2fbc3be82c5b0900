// The one clock of the program: steady time for limits and waits, wall time
// for what is kept beyond the process. Everything that measures or waits
// takes it as a parameter, so that a test can step it instead of waiting.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

class Clock {
 public:
  virtual ~Clock() = default;

  // Steady time: never goes back, unaffected by changes of the system time.
  virtual std::chrono::steady_clock::time_point now() const = 0;

  // The system's date and time, which the user may set back or forth.
  virtual std::chrono::system_clock::time_point wallNow() const = 0;

  // Returns once `done()` holds or `limit` has passed in steady time.
  // `done` is evaluated under a lock of the clock, again after every
  // wake(); it must not take a lock that is held while calling wake().
  virtual void waitFor(std::chrono::milliseconds limit, const std::function<bool()>& done) = 0;

  // Tells the waiters that what their `done` reads may have changed.
  virtual void wake() = 0;

  // Waits `limit` in steady time; wake() does not end it sooner.
  void waitFor(std::chrono::milliseconds limit) {
    waitFor(limit, [] { return false; });
  }
};

// The clock of the process, on std::chrono's steady and system clocks.
// Always the same one; it is never destroyed, so detached tasks may use it
// to the end of the process.
std::shared_ptr<Clock> realClock();
