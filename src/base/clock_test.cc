/*
 * Checks that the process shares one real clock, that a wake ends a wait early, and that a plain
 * wait lasts its full time.
 */
#include "base/clock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

using namespace std::chrono_literals;

TEST(RealClockTest, OneClockForTheProcess) { EXPECT_EQ(realClock().get(), realClock().get()); }

TEST(RealClockTest, WaitEndsWhenAWakeFindsItDoneLongBeforeTheLimit) {
  const std::shared_ptr<Clock> clock = realClock();
  const auto before = clock->now();
  std::atomic<bool> done{false};
  std::thread waker([&] {
    // Set before wake(), so that the waiter's next look at done finds it true.
    done = true;
    clock->wake();
  });
  clock->waitFor(30s, [&] { return done.load(); });
  waker.join();
  EXPECT_LT(clock->now() - before, 30s);
}

TEST(RealClockTest, WaitWithoutDoneLastsItsLimitInSteadyTime) {
  const std::shared_ptr<Clock> clock = realClock();
  const auto before = clock->now();
  clock->waitFor(20ms);
  EXPECT_GE(clock->now() - before, 20ms);
}

}  // namespace
