#include "windows/run_child.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "os/child.h"

namespace windows {

namespace {

// The meeting point of the caller and the waiting thread: a slot for exactly
// one result. The waiting thread fills it and ends, whether or not anyone is
// still there to take it.
struct Slot {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<ChildResult> result;

  void put(ChildResult r) {
    {
      std::lock_guard<std::mutex> lock(mu);
      result = std::move(r);
    }
    cv.notify_all();
  }
};

std::string drain(os::Pipe* pipe) {
  std::string all;
  if (pipe == nullptr) return all;
  for (std::string chunk = pipe->read(); !chunk.empty(); chunk = pipe->read()) {
    all += chunk;
  }
  return all;
}

// Runs on its own thread: drains both pipes (standard error on a helper
// thread), waits for the child and delivers everything into the slot.
void waitForChild(std::shared_ptr<os::Process> child, std::shared_ptr<Slot> slot) {
  std::unique_ptr<os::Pipe> outPipe = child->takeStdout();
  std::shared_ptr<os::Pipe> errPipe = child->takeStderr();
  auto err = std::make_shared<std::string>();
  std::thread errReader([errPipe, err] { *err = drain(errPipe.get()); });
  ChildResult r;
  r.out = drain(outPipe.get());
  errReader.join();
  r.err = std::move(*err);
  r.exit = child->wait();
  slot->put(std::move(r));
}

}  // namespace

Result<ChildResult> runChild(const std::string& program, const std::vector<std::string>& args,
                             const ChildOptions& options) {
  os::SpawnOptions spawn;
  spawn.hidden = options.hidden;
  spawn.captureOutput = true;
  spawn.mergeOutput = options.mergeOutput;
  spawn.environment = options.environment;
  auto started = os::Process::start(program, args, spawn);
  if (!started.ok()) return started.error();
  std::shared_ptr<os::Process> child = std::move(started.value());

  auto slot = std::make_shared<Slot>();
  std::thread(waitForChild, child, slot).detach();

  std::unique_lock<std::mutex> lock(slot->mu);
  auto done = [&] { return slot->result.has_value(); };
  if (!options.limit) {
    slot->cv.wait(lock, done);
  } else if (!slot->cv.wait_for(lock, *options.limit, done)) {
    lock.unlock();
    child->kill();
    ChildResult expired;
    expired.timedOut = true;
    return expired;
  }
  return std::move(*slot->result);
}

}  // namespace windows
