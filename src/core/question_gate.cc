/*
 * Keeps a gate that is idle, open or pausing under one mutex; no timer ends a pause, the next
 * enter() after its end does.
 */
#include "core/question_gate.h"

namespace core {

QuestionGate::QuestionGate(std::shared_ptr<Clock> clock) : clock_(std::move(clock)) {}

QuestionGate::Entry QuestionGate::enter(const std::string& what) {
  std::lock_guard<std::mutex> lock(mu_);
  if (open_) return {Entry::waiting, what_, {}};
  if (pausing_) {
    const auto left = pauseEnds_ - clock_->now();
    // Exactly 10 s after a refusal nothing is left, so the question is admitted.
    if (left > std::chrono::steady_clock::duration::zero()) {
      // Rounded up: "0 seconds" would be no reason to wait.
      return {Entry::pausing, "", std::chrono::ceil<std::chrono::seconds>(left)};
    }
    pausing_ = false;
  }
  open_ = true;
  what_ = what;
  return {};
}

void QuestionGate::leave(bool refused) {
  std::lock_guard<std::mutex> lock(mu_);
  open_ = false;
  what_.clear();
  if (refused) {
    pausing_ = true;
    // Counted from the answer, not from enter(): a long-open question does not shorten the pause.
    pauseEnds_ = clock_->now() + kQuestionPause;
  }
}

}  // namespace core
