#include "core/rule_book.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/manual_clock.h"

namespace core {

namespace {

using namespace std::chrono_literals;
using Rules = RuleBook::Rules;

// The firewall behind the book: every listing blocks until the test answers
// it, so the test decides what is running at each step. Time moves only when
// the test moves it.
class Desk {
 public:
  RuleBook::Options options() {
    return {.list = [this] { return list(); },
            .clock = clock_,
            .log =
                [this](std::string_view line) {
                  std::lock_guard<std::mutex> l(mu_);
                  logLines.push_back(std::string(line));
                }};
  }

  // Waits until `n` listings have begun (at most 10 s), then answers the
  // one that began first among those still waiting (or the last).
  void answer(Result<Rules> result, size_t n, bool last = false) {
    awaitBegun(n);
    std::lock_guard<std::mutex> l(mu_);
    ASSERT_FALSE(waiting_.empty());
    auto& slot = last ? waiting_.back() : waiting_.front();
    slot->emplace(std::move(result));
    if (last) {
      waiting_.pop_back();
    } else {
      waiting_.pop_front();
    }
    cv_.notify_all();
  }
  void awaitBegun(size_t n) {
    std::unique_lock<std::mutex> l(mu_);
    ASSERT_TRUE(cv_.wait_for(l, 10s, [&] { return begun_ >= n; }));
  }

  void advance(std::chrono::milliseconds d) { clock_->advance(d); }

  std::vector<std::string> logLines;  // read after the listings ended

 private:
  Result<Rules> list() {
    std::optional<Result<Rules>> slot;
    std::unique_lock<std::mutex> l(mu_);
    ++begun_;
    waiting_.push_back(&slot);
    cv_.notify_all();
    cv_.wait(l, [&] { return slot.has_value(); });
    return std::move(*slot);
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::shared_ptr<ManualClock> clock_ = std::make_shared<ManualClock>();
  size_t begun_ = 0;
  std::deque<std::optional<Result<Rules>>*> waiting_;
};

Rules rulesNamed(const std::string& name) { return {Rule{name, "C:\\a.exe", true}}; }

std::string firstName(const RuleBook::Lookup& l) {
  return l.rules && !l.rules->empty() ? l.rules->front().Name : "";
}

TEST(RuleBookTest, RequestsWhileAListingRunsShareIt) {
  Desk desk;
  RuleBook book(desk.options());
  auto first = book.request(false);
  auto fresh = book.request(false);
  auto automatic = book.request(true);
  desk.answer(rulesNamed("A"), 1);
  for (const auto& p : {first, fresh, automatic}) EXPECT_EQ(firstName(p.get()), "A");
  EXPECT_EQ(book.listings(), 1u);
}

TEST(RuleBookTest, AutomaticRequestsTakeABookUpToSixtySecondsOld) {
  struct Case {
    std::chrono::milliseconds after;  // since the first listing began
    bool automatic;
    bool lists;
  } cases[] = {
      {0ms, true, false}, {60s, true, false}, {60001ms, true, true},
      {0ms, false, true}, {1s, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.after.count()) + (c.automatic ? " ms, automatic" : " ms"));
    Desk desk;
    RuleBook book(desk.options());
    auto first = book.request(false);
    desk.answer(rulesNamed("A"), 1);
    (void)first.get();
    desk.advance(c.after);
    auto later = book.request(c.automatic);
    if (c.lists) desk.answer(rulesNamed("B"), 2);
    EXPECT_EQ(firstName(later.get()), c.lists ? "B" : "A");
    EXPECT_EQ(book.listings(), c.lists ? 2u : 1u);
  }
}

TEST(RuleBookTest, AChangeOutdatesTheBookAndTheRunningListing) {
  Desk desk;
  RuleBook book(desk.options());
  auto before = book.request(false);
  desk.awaitBegun(1);
  book.markStale();  // a block ended while the listing ran
  auto after = book.request(true);
  EXPECT_EQ(book.listings(), 2u);
  desk.answer(rulesNamed("old"), 2);
  EXPECT_EQ(firstName(before.get()), "old");
  desk.answer(rulesNamed("new"), 2);
  EXPECT_EQ(firstName(after.get()), "new");
  // The older listing ended first, but its book is not taken once the newer
  // one is in.
  desk.advance(1s);
  EXPECT_EQ(firstName(book.get(true)), "new");

  book.markStale();
  auto again = book.request(true);
  desk.answer(rulesNamed("newer"), 3);
  EXPECT_EQ(firstName(again.get()), "newer");
}

TEST(RuleBookTest, AnOlderListingEndingLastLeavesTheNewerBook) {
  Desk desk;
  RuleBook book(desk.options());
  auto older = book.request(false);
  desk.awaitBegun(1);
  book.markStale();
  auto newer = book.request(false);
  desk.answer(rulesNamed("newer"), 2, /*last=*/true);
  EXPECT_EQ(firstName(newer.get()), "newer");
  desk.answer(rulesNamed("older"), 2);
  // Whoever waited for the older listing gets the newer book.
  EXPECT_EQ(firstName(older.get()), "newer");
  EXPECT_EQ(firstName(book.get(true)), "newer");
}

TEST(RuleBookTest, AFailedListingLeavesTheLastGoodBookWithOneLogLine) {
  Desk desk;
  RuleBook book(desk.options());
  auto good = book.request(false);
  desk.answer(rulesNamed("A"), 1);
  (void)good.get();
  auto failed = book.request(false);
  desk.answer(fail("Zeitlimit überschritten"), 2);
  RuleBook::Lookup l = failed.get();
  EXPECT_EQ(firstName(l), "A");
  EXPECT_EQ(l.error, "");
  EXPECT_EQ(desk.logLines,
            std::vector<std::string>{"Regelliste fehlgeschlagen: Zeitlimit überschritten"});
}

TEST(RuleBookTest, BeforeTheFirstGoodListingThereIsOnlyTheError) {
  Desk desk;
  RuleBook book(desk.options());
  auto failed = book.request(false);
  desk.answer(fail("kaputt"), 1);
  RuleBook::Lookup l = failed.get();
  EXPECT_EQ(l.rules, nullptr);
  EXPECT_EQ(l.error, "kaputt");
  EXPECT_TRUE(l.rulesOrNone().empty());
  // An automatic refresh within the minute takes that outcome and starts no
  // listing; a fresh request lists again.
  EXPECT_EQ(book.get(true).error, "kaputt");
  EXPECT_EQ(book.listings(), 1u);
  auto fresh = book.request(false);
  desk.answer(Rules{}, 2);
  l = fresh.get();
  ASSERT_NE(l.rules, nullptr);
  EXPECT_TRUE(l.rules->empty());
  EXPECT_EQ(desk.logLines.size(), 1u);
}

TEST(RuleBookTest, AFailedListingCountsForAutomaticRefreshesAsLongAsAGoodOne) {
  Desk desk;
  RuleBook book(desk.options());
  auto good = book.request(false);
  desk.answer(rulesNamed("A"), 1);
  (void)good.get();
  desk.advance(61s);
  auto failed = book.request(true);
  desk.answer(fail("Zeitlimit"), 2);
  EXPECT_EQ(firstName(failed.get()), "A");
  desk.advance(60s);
  EXPECT_EQ(firstName(book.get(true)), "A");
  EXPECT_EQ(book.listings(), 2u);
}

TEST(RuleBookTest, PrefetchServesTheFirstRequestWhileItRuns) {
  Desk desk;
  RuleBook book(desk.options());
  book.prefetch();
  auto first = book.request(false);
  desk.answer(rulesNamed("A"), 1);
  EXPECT_EQ(firstName(first.get()), "A");
  EXPECT_EQ(book.listings(), 1u);
}

TEST(RuleBookTest, AWorkingChangeWatchLetsTheBookLiveFiveMinutesAndAChangeEndsIt) {
  Desk desk;
  RuleBook book(desk.options());
  auto first = book.request(false);
  desk.answer(rulesNamed("A"), 1);
  (void)first.get();
  // Each step is what the watch says at one wait; the checks between them
  // see what the book made of the steps before.
  std::vector<std::function<Result<bool>()>> steps = {
      [&]() -> Result<bool> { return false; },
      [&]() -> Result<bool> {
        desk.advance(5min);
        EXPECT_EQ(firstName(book.get(true)), "A");  // five minutes old, no listing
        EXPECT_EQ(book.listings(), 1u);
        return true;  // someone changed a rule
      },
      [&]() -> Result<bool> {
        auto after = book.request(true);
        desk.answer(rulesNamed("B"), 2);
        EXPECT_EQ(firstName(after.get()), "B");
        desk.advance(5min + 1ms);  // at least every five minutes, whatever the watch says
        auto later = book.request(true);
        desk.answer(rulesNamed("C"), 3);
        EXPECT_EQ(firstName(later.get()), "C");
        return fail("Schlüssel gelöscht");
      },
  };
  size_t step = 0;
  std::vector<std::string> log;
  followRuleChanges(
      book, [&](std::chrono::milliseconds) { return steps.at(step++)(); },
      [&](std::string_view line) { log.push_back(std::string(line)); });
  EXPECT_EQ(step, steps.size());
  EXPECT_EQ(log,
            std::vector<std::string>{"Regeländerungen nicht mehr beobachtbar: Schlüssel gelöscht"});
  // Without the watch: what changed meanwhile is listed, then a minute holds.
  auto unwatched = book.request(true);
  desk.answer(rulesNamed("D"), 4);
  EXPECT_EQ(firstName(unwatched.get()), "D");
  desk.advance(61s);
  auto again = book.request(true);
  desk.answer(rulesNamed("E"), 5);
  EXPECT_EQ(firstName(again.get()), "E");
}

}  // namespace

}  // namespace core
