// The threads that run the listener's request handlers. A job goes to a
// thread that waits for work, else to a new one; a thread that has had
// nothing to do for a while ends, so a quiet program keeps none.
#pragma once

#include <chrono>
#include <functional>
#include <memory>

class HandlerThreads {
 public:
  explicit HandlerThreads(std::chrono::milliseconds linger);

  // False when no thread could be started for the job.
  bool run(std::function<void()> job);

 private:
  struct Shared;  // with the threads, which may outlive this object
  static void work(std::shared_ptr<Shared> shared);

  std::shared_ptr<Shared> shared_;
};
