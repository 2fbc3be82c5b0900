// A quit function for tests: records its calls instead of ending the process.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/log.h"

class QuitRecorder {
 public:
  using Call = std::pair<int, std::string>;

  // A function that records into this recorder. It shares the record, so a
  // task that calls it after the test has ended still finds it.
  core::QuitFn fn() const {
    auto lease = std::make_shared<Lease>(record_);
    return [lease](int code, const std::string& reason) {
      std::lock_guard<std::mutex> lock(lease->record->m);
      lease->record->calls.emplace_back(code, reason);
      lease->record->cv.notify_all();
    };
  }

  std::vector<Call> calls() const {
    std::lock_guard<std::mutex> lock(record_->m);
    return record_->calls;
  }

  // Waits until `n` calls have been recorded; false when `limit` passed first.
  bool waitFor(size_t n, std::chrono::milliseconds limit = std::chrono::seconds(15)) const {
    std::unique_lock<std::mutex> lock(record_->m);
    return record_->cv.wait_for(lock, limit, [&] { return record_->calls.size() >= n; });
  }

  // Waits until every function that fn() handed out has been destroyed, so
  // none of them can be called any more; false when `limit` passed first.
  bool waitReleased(std::chrono::milliseconds limit = std::chrono::seconds(15)) const {
    std::unique_lock<std::mutex> lock(record_->m);
    return record_->cv.wait_for(lock, limit, [&] { return record_->leases == 0; });
  }

 private:
  struct Record {
    std::mutex m;
    std::condition_variable cv;
    std::vector<Call> calls;
    int leases = 0;  // functions handed out and still held somewhere
  };
  // Held by one handed-out function and all its copies.
  struct Lease {
    explicit Lease(std::shared_ptr<Record> r) : record(std::move(r)) {
      std::lock_guard<std::mutex> lock(record->m);
      ++record->leases;
    }
    ~Lease() {
      std::lock_guard<std::mutex> lock(record->m);
      --record->leases;
      record->cv.notify_all();
    }
    std::shared_ptr<Record> record;
  };

  std::shared_ptr<Record> record_ = std::make_shared<Record>();
};
