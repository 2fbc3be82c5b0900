#include "base/clock.h"

#include <condition_variable>
#include <mutex>

namespace {

class RealClock : public Clock {
 public:
  std::chrono::steady_clock::time_point now() const override {
    return std::chrono::steady_clock::now();
  }

  std::chrono::system_clock::time_point wallNow() const override {
    return std::chrono::system_clock::now();
  }

  void waitFor(std::chrono::milliseconds limit, const std::function<bool()>& done) override {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait_for(lock, limit, done);
  }

  void wake() override {
    // Taken once so that a waiter between its test and its sleep cannot miss
    // the notification.
    { std::lock_guard<std::mutex> lock(m_); }
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
};

}  // namespace

std::shared_ptr<Clock> realClock() {
  // Never destroyed: tasks that outlive main still wait on it.
  static const auto* clock = new std::shared_ptr<Clock>(std::make_shared<RealClock>());
  return *clock;
}
