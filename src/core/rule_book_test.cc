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

#include "tests/support/eventually.h"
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

TEST(RuleBookTest, AutomaticRequestsTakeABookUpToSixtySecondsOldAndAnOlderOneWithAListingBehind) {
  struct Case {
    std::chrono::milliseconds after;  // since the first listing began
    bool automatic;
    bool lists;
    std::string gets;
    bool changed = false;  // a block, or the watch saw a change, before the request
  } cases[] = {
      {0ms, true, false, "A"},
      {60s, true, false, "A"},
      {60001ms, true, true, "A"},
      {10min, true, true, "A"},
      {0ms, false, true, "B"},
      {1s, false, true, "B"},
      // A change outdated the book: the automatic refresh waits for a listing.
      {0ms, true, true, "B", true},
      {61s, true, true, "B", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.after.count()) + (c.automatic ? " ms, automatic" : " ms"));
    Desk desk;
    RuleBook book(desk.options());
    auto first = book.request(false);
    desk.answer(rulesNamed("A"), 1);
    (void)first.get();
    desk.advance(c.after);
    if (c.changed) book.markStale();
    auto later = book.request(c.automatic);
    // An automatic refresh never waits while a book exists that no change
    // outdated.
    if (c.automatic) {
      EXPECT_EQ(later.done(), !c.changed);
    }
    if (c.lists) desk.answer(rulesNamed("B"), 2);
    EXPECT_EQ(firstName(later.get()), c.gets);
    EXPECT_EQ(book.listings(), c.lists ? 2u : 1u);
    // The next automatic refresh gets the listing that ran behind.
    if (c.lists) {
      EXPECT_TRUE(eventually([&] { return firstName(book.get(true)) == "B"; }));
    }
    EXPECT_EQ(book.listings(), c.lists ? 2u : 1u);
  }
}

TEST(RuleBookTest, TheRequestsOfOneRefreshShareOneListing) {
  Desk desk;
  RuleBook book(desk.options());
  auto scan = book.request(false, "p-1");
  desk.answer(rulesNamed("A"), 1);
  EXPECT_EQ(firstName(scan.get()), "A");
  // The rules and the history arrive after the scan's listing ended.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(firstName(book.get(false, "p-1")), "A");
  EXPECT_EQ(book.listings(), 1u);
  // Another refresh lists again, and its requests share that listing.
  auto next = book.request(false, "p-2");
  auto side = book.request(false, "p-2");
  desk.answer(rulesNamed("B"), 2);
  EXPECT_EQ(firstName(next.get()), "B");
  EXPECT_EQ(firstName(side.get()), "B");
  EXPECT_EQ(firstName(book.get(false, "p-2")), "B");
  EXPECT_EQ(book.listings(), 2u);
  // A change between the requests of one refresh outdates what it got.
  book.markStale();
  auto after = book.request(false, "p-2");
  desk.answer(rulesNamed("C"), 3);
  EXPECT_EQ(firstName(after.get()), "C");
  // A refresh id of long ago is forgotten: its request lists anew.
  for (int i = 0; i < int(kRememberedRefreshes); ++i) {
    (void)book.request(true, "q-" + std::to_string(i)).get();
  }
  auto forgotten = book.request(false, "p-1");
  desk.answer(rulesNamed("D"), 4);
  EXPECT_EQ(firstName(forgotten.get()), "D");
}

TEST(RuleBookTest, AKeptBookServesTheFirstLoadAndAutomaticRefreshesUntilItsListingEnds) {
  struct Case {
    std::string what;
    std::function<void(RuleBook&)> meanwhile;  // while the confirming listing runs
    Result<Rules> listed;
    bool keptServes;           // requests after `meanwhile` take the kept book at once
    std::string after;         // what an automatic request gets once the listing ended
    bool afterFailed = false;  // and whether it says that its listing failed
  } cases[] = {
      {"nothing changed", [](RuleBook&) {}, rulesNamed("A"), true, "A"},
      {"the listing found other rules", [](RuleBook&) {}, rulesNamed("B"), true, "B"},
      // A blocked program stays blocked when the listing fails, but the kept
      // book no longer passes for a current listing.
      {"the listing failed", [](RuleBook&) {}, fail("Zeitlimit"), true, "A", true},
      {"a change came", [](RuleBook& b) { b.markStale(); }, rulesNamed("B"), false, "B"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Desk desk;
    RuleBook book(desk.options());
    book.startFrom(rulesNamed("A"));
    auto confirm = book.prefetch();
    desk.awaitBegun(1);
    c.meanwhile(book);
    auto fresh = book.request(false, "p-1");  // the first load
    auto automatic = book.request(true);
    auto press = book.request(false, "p-2");  // "Aktualisieren": the listing it is
    EXPECT_EQ(fresh.done(), c.keptServes);
    EXPECT_EQ(automatic.done(), c.keptServes);
    EXPECT_FALSE(press.done());
    if (c.keptServes) {
      EXPECT_EQ(firstName(fresh.get()), "A");
      EXPECT_FALSE(fresh.get().failed);  // no listing of this run has ended yet
    }
    desk.answer(c.listed, 1);
    (void)confirm.get();
    if (!c.keptServes) {
      desk.answer(rulesNamed("B"), 2);
      EXPECT_EQ(firstName(fresh.get()), "B");
    }
    EXPECT_EQ(firstName(book.get(false, "p-1")), firstName(fresh.get()));
    EXPECT_EQ(firstName(press.get()), c.after);
    EXPECT_EQ(press.get().failed, c.afterFailed);
    EXPECT_EQ(firstName(book.get(true)), c.after);
    EXPECT_EQ(book.get(true).failed, c.afterFailed);
    EXPECT_EQ(book.listings(), c.keptServes ? 1u : 2u);
    // Once the listing ended, a request that is not automatic lists again.
    auto later = book.request(false);
    EXPECT_FALSE(later.done());
    desk.answer(rulesNamed("C"), c.keptServes ? 2 : 3);
    EXPECT_EQ(firstName(later.get()), "C");
  }
}

// What changes the firewall by what it holds waits for a listing: never the
// kept book, never the start's listing once it ended, which stays for the
// first load.
TEST(RuleBookTest, CurrentWaitsForARunningOrNewListingAndLeavesTheStartsOneToTheFirstLoad) {
  Desk desk;
  RuleBook book(desk.options());
  book.startFrom(rulesNamed("A"));
  auto start = book.prefetch();
  desk.awaitBegun(1);
  auto lift = book.current();
  EXPECT_FALSE(lift.done());
  desk.answer(rulesNamed("B"), 1);
  EXPECT_EQ(firstName(lift.get()), "B");
  auto again = book.current();
  EXPECT_FALSE(again.done());
  desk.answer(rulesNamed("C"), 2);
  EXPECT_EQ(firstName(again.get()), "C");
  EXPECT_EQ(book.listings(), 2u);
  // The first load still takes the start's listing.
  EXPECT_EQ(firstName(book.get(false, "p-1")), "B");
  // A change outdates the running listing for it, too.
  auto running = book.request(false);
  desk.awaitBegun(3);
  book.markStale();
  auto afterChange = book.current();
  desk.answer(rulesNamed("D"), 3);
  EXPECT_EQ(firstName(running.get()), "D");
  EXPECT_FALSE(afterChange.done());
  desk.answer(rulesNamed("E"), 4);
  EXPECT_EQ(firstName(afterChange.get()), "E");
}

TEST(RuleBookTest, TheStartsListingServesTheFirstLoadEvenWhenItEnded) {
  Desk desk;
  RuleBook book(desk.options());
  auto start = book.prefetch();
  desk.answer(rulesNamed("A"), 1);
  (void)start.get();
  EXPECT_EQ(firstName(book.get(false, "p-1")), "A");
  EXPECT_EQ(firstName(book.get(false, "p-1")), "A");
  EXPECT_EQ(book.listings(), 1u);
  // Only once: the next refresh gets a listing of its own.
  auto next = book.request(false, "p-2");
  desk.answer(rulesNamed("B"), 2);
  EXPECT_EQ(firstName(next.get()), "B");
  // Not when the page came more than a minute late.
  Desk late;
  RuleBook other(late.options());
  auto started = other.prefetch();
  late.answer(rulesNamed("A"), 1);
  (void)started.get();
  late.advance(61s);
  auto first = other.request(false);
  late.answer(rulesNamed("B"), 2);
  EXPECT_EQ(firstName(first.get()), "B");
}

TEST(RuleBookTest, EveryGoodListingThatBecomesTheBookIsKeptWithItsStartTime) {
  Desk desk;
  std::mutex mu;
  std::vector<std::pair<std::string, std::chrono::system_clock::time_point>> kept;
  RuleBook::Options options = desk.options();
  options.keep = [&](const Rules& rules, std::chrono::system_clock::time_point listed) {
    std::lock_guard<std::mutex> l(mu);
    kept.emplace_back(rules.empty() ? "" : rules.front().Name, listed);
  };
  RuleBook book(options);
  const auto start = options.clock->wallNow();
  auto first = book.request(false);
  desk.awaitBegun(1);
  desk.advance(5s);  // the listing takes its time; what counts is when it began
  desk.answer(rulesNamed("A"), 1);
  (void)first.get();
  auto failed = book.request(false);
  desk.answer(fail("kaputt"), 2);
  (void)failed.get();
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> l(mu);
    return !kept.empty();
  }));
  std::lock_guard<std::mutex> l(mu);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].first, "A");
  EXPECT_EQ(kept[0].second, start);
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
  for (const Result<Rules>& olderResult :
       {Result<Rules>(rulesNamed("older")), Result<Rules>(fail("Zeitlimit"))}) {
    SCOPED_TRACE(olderResult.ok() ? "the older listing succeeded" : "the older listing failed");
    Desk desk;
    RuleBook book(desk.options());
    auto older = book.request(false);
    desk.awaitBegun(1);
    book.markStale();
    auto newer = book.request(false);
    desk.answer(rulesNamed("newer"), 2, /*last=*/true);
    EXPECT_EQ(firstName(newer.get()), "newer");
    desk.answer(olderResult, 2);
    // Whoever waited for the older listing gets the newer book, which began
    // after it: whether the older one failed no longer matters.
    EXPECT_EQ(firstName(older.get()), "newer");
    EXPECT_FALSE(older.get().failed);
    EXPECT_EQ(firstName(book.get(true)), "newer");
    EXPECT_FALSE(book.get(true).failed);
  }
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
  EXPECT_TRUE(l.failed);
  EXPECT_EQ(l.error, "Zeitlimit überschritten");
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
  EXPECT_TRUE(l.failed);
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
  EXPECT_FALSE(l.failed);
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
  EXPECT_FALSE(failed.get().failed);  // the book ran out; the failure came behind it
  desk.advance(60s);
  // The listing behind ends on its own thread; until then the refresh takes
  // the book and starts nothing, since that listing runs.
  EXPECT_TRUE(eventually([&] {
    const RuleBook::Lookup later = book.get(true);
    return firstName(later) == "A" && later.failed && later.error == "Zeitlimit";
  }));
  EXPECT_EQ(book.listings(), 2u);
}

// After a failed listing the book stays in force for the blocked marks, and
// every answer that stands for that listing says it failed, until a later
// listing succeeds.
TEST(RuleBookTest, AnswersSayWhenTheListingTheyStandForFailed) {
  struct Case {
    std::string what;
    std::chrono::milliseconds after;  // since the failed listing began
    bool automatic;
    std::optional<Result<Rules>> next;  // the answer of the listing the request starts, if any
    bool failed;
    std::string error;
  } cases[] = {
      {"an automatic refresh within the minute takes the failure", 60s, true, std::nullopt, true,
       "Zeitlimit"},
      // The book ran out: it is taken with a listing behind it, and it is no
      // current listing either.
      {"an automatic refresh after the minute takes the failure and lists behind", 61s, true,
       rulesNamed("B"), true, "Zeitlimit"},
      {"another request lists and succeeds", 0ms, false, rulesNamed("B"), false, ""},
      {"another request lists and fails again", 0ms, false, fail("kaputt"), true, "kaputt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Desk desk;
    RuleBook book(desk.options());
    auto good = book.request(false);
    desk.answer(rulesNamed("A"), 1);
    (void)good.get();
    auto failing = book.request(false);
    desk.answer(fail("Zeitlimit"), 2);
    (void)failing.get();
    desk.advance(c.after);
    auto asked = book.request(c.automatic);
    if (c.automatic) {
      EXPECT_TRUE(asked.done());  // never waits while a book exists
    }
    if (c.next) desk.answer(*c.next, 3);
    const RuleBook::Lookup l = asked.get();
    EXPECT_EQ(l.failed, c.failed);
    EXPECT_EQ(l.error, c.error);
    // The book in force: the last good listing.
    const bool listedB = c.next && c.next->ok();
    EXPECT_EQ(firstName(l), listedB && !c.automatic ? "B" : "A");
    EXPECT_EQ(book.listings(), c.next ? 3u : 2u);
    // Once a listing succeeded, automatic refreshes get it as a good answer.
    if (listedB) {
      EXPECT_TRUE(eventually([&] {
        const RuleBook::Lookup now = book.get(true);
        return firstName(now) == "B" && !now.failed;
      }));
    }
  }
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
        EXPECT_EQ(firstName(later.get()), "B");  // taken, and listed behind
        desk.answer(rulesNamed("C"), 3);
        EXPECT_TRUE(eventually([&] { return firstName(book.get(true)) == "C"; }));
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
  EXPECT_EQ(firstName(again.get()), "D");
  desk.answer(rulesNamed("E"), 5);
  EXPECT_TRUE(eventually([&] { return firstName(book.get(true)) == "E"; }));
  EXPECT_EQ(book.listings(), 5u);
}

}  // namespace

}  // namespace core
