// One question at a time, and the pause after a refused one, stepped on a
// clock that moves only when the test moves it.
#include "core/question_gate.h"

#include <gtest/gtest.h>

#include "tests/support/manual_clock.h"

namespace core {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

class QuestionGateTest : public ::testing::Test {
 protected:
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  QuestionGate gate{clock};
};

TEST_F(QuestionGateTest, AnOpenQuestionKeepsOutTheNextAndNamesItself) {
  EXPECT_EQ(gate.enter("erste").kind, QuestionGate::Entry::admitted);
  const QuestionGate::Entry second = gate.enter("zweite");
  EXPECT_EQ(second.kind, QuestionGate::Entry::waiting);
  EXPECT_EQ(second.waitingFor, "erste");
  // A refused entry takes no place: the first still waits.
  EXPECT_EQ(gate.enter("dritte").waitingFor, "erste");
  // Agreed to: the next question is admitted at once.
  gate.leave(false);
  EXPECT_EQ(gate.enter("zweite").kind, QuestionGate::Entry::admitted);
}

TEST_F(QuestionGateTest, ARefusalPausesEveryQuestionForTheWholePause) {
  ASSERT_EQ(gate.enter("erste").kind, QuestionGate::Entry::admitted);
  gate.leave(true);
  const struct {
    milliseconds step;  // the clock moves on by this much first
    QuestionGate::Entry::Kind kind;
    seconds left;
  } cases[] = {
      {milliseconds(0), QuestionGate::Entry::pausing, seconds(10)},
      {milliseconds(1), QuestionGate::Entry::pausing, seconds(10)},  // rounded up
      {milliseconds(8999), QuestionGate::Entry::pausing, seconds(1)},
      {milliseconds(999), QuestionGate::Entry::pausing, seconds(1)},
      {milliseconds(1), QuestionGate::Entry::admitted, seconds(0)},
  };
  milliseconds total{0};
  for (const auto& c : cases) {
    clock->advance(c.step);
    total += c.step;
    const QuestionGate::Entry entry = gate.enter("zweite");
    EXPECT_EQ(entry.kind, c.kind) << total.count() << " ms";
    EXPECT_EQ(entry.pauseLeft, c.left) << total.count() << " ms";
    EXPECT_EQ(entry.waitingFor, "") << total.count() << " ms";
  }
  // The question admitted after the pause is one like any other: an
  // unanswered one pauses again, from its own end.
  clock->advance(seconds(60));
  gate.leave(true);
  EXPECT_EQ(gate.enter("dritte").pauseLeft, kQuestionPause);
}

}  // namespace
}  // namespace core
