// The host-name cache and its lookups, stepped through on a manual clock:
// lookups that "run into their deadline" block until the test moves the
// clock past it.
#include "core/resolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "tests/support/manual_clock.h"

namespace core {

namespace {

using namespace std::chrono_literals;

App appWith(const std::vector<std::string>& remotes) {
  App a;
  for (const auto& r : remotes) a.Conns.push_back(Conn{r, "", 443});
  return a;
}

// A resolver that counts its calls, answers from a table, and takes
// `duration` of the manual clock: at most the deadline it was given, unless
// it overruns deadlines as a slow system resolver may.
struct ScriptedLookup {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::map<std::string, std::vector<std::string>> names;
  std::chrono::milliseconds duration{0};
  bool overruns = false;
  std::atomic<int> calls{0}, running{0}, maxRunning{0};

  ResolverFn fn() {
    return [this](const std::string& a,
                  std::chrono::milliseconds deadline) -> Result<std::vector<std::string>> {
      ++calls;
      const int now = ++running;
      for (int m = maxRunning; now > m && !maxRunning.compare_exchange_weak(m, now);) {
      }
      if (duration > 0ms) clock->sleepFor(overruns ? duration : std::min(duration, deadline));
      --running;
      auto it = names.find(a);
      if (it == names.end()) return fail("no name");
      return it->second;
    };
  }
};

TEST(ResolveTest, UsesTheFirstNameWithoutOneTrailingDotAndLooksUpOnce) {
  ScriptedLookup lookup;
  lookup.names = {{"8.8.8.8", {"dns.google.", "other."}},
                  {"1.1.1.1", {"one.one.one.one"}},
                  {"9.9.9.9", {"dots.."}}};
  Resolver resolver(lookup.fn(), lookup.clock);
  std::vector<App> apps = {appWith({"8.8.8.8", "1.1.1.1"}), appWith({"8.8.8.8", "9.9.9.9"}),
                           appWith({"2001:db8::1"})};
  resolver.resolve(apps);
  EXPECT_EQ(lookup.calls, 4);  // 8.8.8.8 once for both programs
  EXPECT_EQ(lookup.clock->waitCalls(), 1u);
  EXPECT_EQ(apps[0].Conns[0].Host, "dns.google");
  EXPECT_EQ(apps[0].Conns[1].Host, "one.one.one.one");
  EXPECT_EQ(apps[1].Conns[0].Host, "dns.google");
  EXPECT_EQ(apps[1].Conns[1].Host, "dots.");
  EXPECT_EQ(apps[2].Conns[0].Host, "");
  EXPECT_EQ(resolver.cached("2001:db8::1"), "");  // failed: cached as no name
  // Everything is cached now, failures included: no lookup and no wait.
  resolver.resolve(apps);
  EXPECT_EQ(lookup.calls, 4);
  EXPECT_EQ(lookup.clock->waitCalls(), 1u);
  EXPECT_EQ(apps[1].Conns[0].Host, "dns.google");
}

TEST(ResolveTest, SlowLookupsFinishInTheBackgroundWithinTheirSlots) {
  ScriptedLookup lookup;
  lookup.duration = 10s;  // every lookup runs into its 1.5 s deadline
  ManualClock& clock = *lookup.clock;
  Resolver resolver(lookup.fn(), lookup.clock);
  std::vector<std::string> remotes;
  for (int i = 0; i < 40; ++i) remotes.push_back("203.0.113." + std::to_string(i));
  std::vector<App> apps = {appWith(remotes)};
  const auto cachedCount = [&] {
    int n = 0;
    for (const auto& r : remotes) n += resolver.cached(r).has_value();
    return n;
  };

  std::thread call([&] { resolver.resolve(apps); });
  // 16 lookups hold the slots; the call waits for them.
  ASSERT_TRUE(clock.awaitBlocked(16, 1));
  clock.advance(1500ms);
  ASSERT_TRUE(clock.awaitBlocked(16, 1));  // the next 16 took the slots
  clock.advance(1500ms);
  ASSERT_TRUE(clock.awaitBlocked(8, 1));                          // and then the last 8
  ASSERT_TRUE(clock.await([&] { return cachedCount() == 32; }));  // two rounds
  clock.advance(500ms);                                           // 3.5 s: the wait ends
  call.join();
  EXPECT_EQ(lookup.maxRunning, 16);
  for (const Conn& c : apps[0].Conns) EXPECT_EQ(c.Host, "");
  EXPECT_EQ(cachedCount(), 32);

  // The last 8 are cached (as empty) when they end.
  clock.advance(1000ms);
  ASSERT_TRUE(clock.await([&] { return cachedCount() == 40; }));
  EXPECT_EQ(lookup.calls, 40);
}

TEST(ResolveTest, AnAnswerAfterTheWaitIsShownByTheNextCall) {
  ScriptedLookup lookup;
  lookup.names = {{"8.8.8.8", {"dns.google."}}};
  lookup.duration = 5s;
  lookup.overruns = true;
  ManualClock& clock = *lookup.clock;
  Resolver resolver(lookup.fn(), lookup.clock);
  std::vector<App> apps = {appWith({"8.8.8.8"})};

  std::thread call([&] { resolver.resolve(apps); });
  ASSERT_TRUE(clock.awaitBlocked(1, 1));
  clock.advance(3500ms);
  call.join();
  EXPECT_EQ(apps[0].Conns[0].Host, "");
  EXPECT_EQ(resolver.cached("8.8.8.8"), std::nullopt);

  clock.advance(1500ms);
  ASSERT_TRUE(clock.await([&] { return resolver.cached("8.8.8.8").has_value(); }));
  resolver.resolve(apps);
  EXPECT_EQ(apps[0].Conns[0].Host, "dns.google");
  EXPECT_EQ(lookup.calls, 1);
  EXPECT_EQ(clock.waitCalls(), 1u);
}

}  // namespace

}  // namespace core
