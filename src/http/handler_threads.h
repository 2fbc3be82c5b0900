// The threads that run the listener's request handlers. A job goes to a
// thread that waits for work, else to a new one while there are fewer than
// the cap, else it waits for the next thread that finishes its job; a
// thread that has had nothing to do for the keep time ends, so a quiet
// program keeps none.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>

namespace http {

class HandlerThreads {
 public:
  HandlerThreads(std::chrono::milliseconds keep, size_t maxThreads);

  // False when no thread could be started for the job and none is there to
  // take it later.
  bool run(std::function<void()> job);

  // Threads alive right now, waiting or working.
  size_t threads() const;

 private:
  struct Shared;  // with the threads, which may outlive this object
  static void work(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace http
