#include "http/handler_threads.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

#include "tests/support/eventually.h"

namespace http {

namespace {

using namespace std::chrono_literals;

// Jobs that wait for the test's word, counting how many run at once and on
// which threads.
struct Jobs {
  std::mutex mu;
  std::condition_variable cv;
  bool go = false;
  int running = 0, most = 0, done = 0;
  std::set<std::thread::id> threads;

  std::function<void()> job() {
    return [this] {
      std::unique_lock<std::mutex> lock(mu);
      most = std::max(most, ++running);
      threads.insert(std::this_thread::get_id());
      cv.wait(lock, [this] { return go; });
      --running;
      ++done;
    };
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu);
    go = true;
    cv.notify_all();
  }
  template <typename F>
  auto read(F f) {
    std::lock_guard<std::mutex> lock(mu);
    return f();
  }
};

// More jobs than the cap: the cap's worth run at once, the rest wait for
// those threads, and every job runs.
TEST(HandlerThreadsTest, NeverMoreThreadsThanTheCap) {
  HandlerThreads pool(1s, 3);
  Jobs jobs;
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(pool.run(jobs.job()));
  ASSERT_TRUE(eventually([&] { return jobs.read([&] { return jobs.running == 3; }); }));
  EXPECT_EQ(pool.threads(), 3u);
  jobs.release();
  ASSERT_TRUE(eventually([&] { return jobs.read([&] { return jobs.done == 10; }); }));
  EXPECT_EQ(jobs.read([&] { return jobs.most; }), 3);
  EXPECT_EQ(jobs.read([&] { return jobs.threads.size(); }), 3u);
  EXPECT_LE(pool.threads(), 3u);
}

// A thread with nothing to do ends after the keep time.
TEST(HandlerThreadsTest, IdleThreadsEnd) {
  HandlerThreads pool(50ms, 4);
  Jobs jobs;
  jobs.release();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(pool.run(jobs.job()));
  ASSERT_TRUE(eventually([&] { return jobs.read([&] { return jobs.done == 4; }); }));
  EXPECT_TRUE(eventually([&] { return pool.threads() == 0; }));
}

}  // namespace

}  // namespace http
