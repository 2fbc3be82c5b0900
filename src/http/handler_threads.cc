#include "http/handler_threads.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace http {

struct HandlerThreads::Shared {
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::function<void()>> jobs;
  size_t waiting = 0;              // threads waiting for a job
  size_t alive = 0;                // threads started and not yet ended
  std::chrono::milliseconds keep;  // how long a thread waits for a job
  size_t maxThreads;
};

HandlerThreads::HandlerThreads(std::chrono::milliseconds keep, size_t maxThreads)
    : shared_(std::make_shared<Shared>()) {
  shared_->keep = keep;
  shared_->maxThreads = maxThreads;
}

bool HandlerThreads::run(std::function<void()> job) {
  std::lock_guard<std::mutex> lock(shared_->mu);
  shared_->jobs.push_back(std::move(job));
  if (shared_->waiting >= shared_->jobs.size()) {
    shared_->cv.notify_one();
    return true;
  }
  // At the cap every thread is busy with a job and takes the next one when
  // it is done: no job has to wait for a thread that does not come.
  if (shared_->alive >= shared_->maxThreads) {
    shared_->cv.notify_one();
    return true;
  }
  try {
    std::thread(work, shared_).detach();
  } catch (const std::exception&) {
    shared_->jobs.pop_back();
    return false;
  }
  ++shared_->alive;
  return true;
}

size_t HandlerThreads::threads() const {
  std::lock_guard<std::mutex> lock(shared_->mu);
  return shared_->alive;
}

void HandlerThreads::work(std::shared_ptr<Shared> s) {
  std::unique_lock<std::mutex> lock(s->mu);
  for (;;) {
    ++s->waiting;
    const bool got = s->cv.wait_for(lock, s->keep, [&] { return !s->jobs.empty(); });
    --s->waiting;
    if (!got) {
      --s->alive;
      return;
    }
    std::function<void()> job = std::move(s->jobs.front());
    s->jobs.pop_front();
    lock.unlock();
    job();
    job = nullptr;  // what the job held is let go before the next wait
    lock.lock();
  }
}

}  // namespace http
