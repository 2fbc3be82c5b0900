// Who may ask the user about lifting blocks, and when: one question at a
// time, and after a question that was refused or left unanswered, none for a
// while. A program that holds the page's token could otherwise keep a
// question of its own before the user's eyes, one after the other, or slip
// one in the moment the user asks for a lift on the page.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "base/clock.h"

namespace core {

// How long no question is asked after one was refused or left unanswered.
inline constexpr std::chrono::seconds kQuestionPause{10};

class QuestionGate {
 public:
  // The pause runs on `clock`.
  explicit QuestionGate(std::shared_ptr<Clock> clock);

  // Why a question may not be asked now; `admitted` when it may.
  struct Entry {
    enum Kind { admitted, waiting, pausing } kind = admitted;
    std::string waitingFor;            // waiting: what the open question asks about
    std::chrono::seconds pauseLeft{};  // pausing: the rest of the pause, rounded up
  };

  // Admits the question about `what` unless another waits for its answer or
  // the pause runs. An admitted question must be followed by one leave().
  Entry enter(const std::string& what);

  // The admitted question has its answer; `refused` (declined or left
  // unanswered) starts the pause.
  void leave(bool refused);

 private:
  const std::shared_ptr<Clock> clock_;
  std::mutex mu_;
  bool open_ = false;
  std::string what_;
  std::chrono::steady_clock::time_point pauseEnds_{};
  bool pausing_ = false;
};

}  // namespace core
