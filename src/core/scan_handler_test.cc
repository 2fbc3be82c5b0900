// The scan endpoint and the name resolution behind it.
#include <atomic>

#include "core/server.h"
#include "core/test_support.h"

namespace {

using namespace std::chrono_literals;

rawConn row(const std::string& path, const std::string& remote, int64_t port) {
  rawConn r;
  r.Name = "x";
  r.Path = path;
  r.Remote = remote;
  r.Port = port;
  return r;
}

App appWith(std::vector<std::string> remotes) {
  App a;
  for (auto& r : remotes) a.Conns.push_back(Conn{r, "", 443});
  return a;
}

// A resolver that counts its calls and answers from a table after `delay`.
struct ScriptedResolver {
  std::map<std::string, std::vector<std::string>> names;
  std::chrono::milliseconds delay{0};
  std::atomic<int> calls{0}, running{0}, maxRunning{0};

  ResolverFn fn() {
    return [this](const std::string& a, std::chrono::milliseconds deadline)
               -> Result<std::vector<std::string>> {
      ++calls;
      int now = ++running;
      for (int m = maxRunning; now > m && !maxRunning.compare_exchange_weak(m, now);) {
      }
      std::this_thread::sleep_for(std::min(delay, deadline));
      --running;
      auto it = names.find(a);
      if (it == names.end()) return fail("no name");
      return it->second;
    };
  }
};

TEST(ResolveTest, UsesTheFirstNameWithoutOneTrailingDotAndLooksUpOnce) {
  FakePlatform platform;
  QuitRecorder quits;
  ScriptedResolver resolver;
  resolver.names = {{"8.8.8.8", {"dns.google.", "other."}},
                    {"1.1.1.1", {"one.one.one.one"}},
                    {"9.9.9.9", {"dots.."}}};
  auto s = server::create(kTestToken, "h", true, &platform, resolver.fn(), quits.fn());
  std::vector<App> apps = {appWith({"8.8.8.8", "1.1.1.1"}), appWith({"8.8.8.8", "9.9.9.9"}),
                           appWith({"2001:db8::1"})};
  s->resolve(apps);
  EXPECT_EQ(resolver.calls, 4);  // 8.8.8.8 once for both programs
  EXPECT_EQ(apps[0].Conns[0].Host, "dns.google");
  EXPECT_EQ(apps[0].Conns[1].Host, "one.one.one.one");
  EXPECT_EQ(apps[1].Conns[0].Host, "dns.google");
  EXPECT_EQ(apps[1].Conns[1].Host, "dots.");
  EXPECT_EQ(apps[2].Conns[0].Host, "");
  // Everything is cached now, failures included: no lookup, no wait.
  auto start = SteadyClock::now();
  s->resolve(apps);
  EXPECT_EQ(resolver.calls, 4);
  EXPECT_LT(SteadyClock::now() - start, 1s);
}

TEST(ResolveTest, SlowLookupsFinishInTheBackgroundWithinTheirSlots) {
  FakePlatform platform;
  QuitRecorder quits;
  ScriptedResolver resolver;
  resolver.delay = 1500ms;  // every lookup runs into its deadline
  auto s = server::create(kTestToken, "h", true, &platform, resolver.fn(), quits.fn());
  std::vector<std::string> remotes;
  for (int i = 0; i < 40; ++i) remotes.push_back("203.0.113." + std::to_string(i));
  std::vector<App> apps = {appWith(remotes)};
  s->resolve(apps);
  {
    std::lock_guard<std::mutex> l(s->mu);
    EXPECT_EQ(s->hostCache.size(), 32u);  // two rounds of 16 fit into the wait
  }
  EXPECT_LE(resolver.maxRunning, 16);
  // The last 8 are cached (as empty) when they end.
  for (int i = 0; i < 40; ++i) {
    std::this_thread::sleep_for(100ms);
    std::lock_guard<std::mutex> l(s->mu);
    if (s->hostCache.size() == 40) break;
  }
  std::lock_guard<std::mutex> l(s->mu);
  EXPECT_EQ(s->hostCache.size(), 40u);
}

class ScanTest : public ::testing::Test {
 protected:
  std::pair<int, std::string> scan() {
    Response w;
    Request r;
    r.method = "POST";
    r.body = "ignored";
    srv->handleScan(w, r);
    return {w.status(), w.body()};
  }
  FakePlatform platform;
  QuitRecorder quits;
  std::shared_ptr<server> srv =
      server::create(kTestToken, "h", true, &platform, noNames(), quits.fn());
};

TEST_F(ScanTest, RepliesWithAppsAdminAndTimeAndRemembersPaths) {
  platform.scanResult = std::vector<rawConn>{row("C:\\A\\a.exe", "8.8.8.8", 443),
                                             row("C:\\A\\a.exe", "10.0.0.1", 80),
                                             row("", "1.1.1.1", 53)};
  platform.rulesResult = std::vector<Rule>{{"TQ-Brandmauerposten - a.exe", "c:\\a\\A.EXE", true}};
  auto [status, body] = scan();
  EXPECT_EQ(status, 200);
  ASSERT_EQ(body.rfind("{\"admin\":true,\"apps\":[{\"key\":\"c:\\\\a\\\\a.exe\",", 0), 0u) << body;
  EXPECT_NE(body.find("\"blocked\":true"), std::string::npos);
  // "time" is the last key: HH:MM:SS.
  size_t t = body.find(",\"time\":\"");
  ASSERT_NE(t, std::string::npos);
  std::string time = body.substr(t + 9, 8);
  EXPECT_EQ(body.substr(t + 17), "\"}\n");
  EXPECT_TRUE(time[2] == ':' && time[5] == ':') << time;
  std::lock_guard<std::mutex> l(srv->mu);
  EXPECT_EQ(srv->lastPaths, std::unordered_set<std::string>{"C:\\A\\a.exe"});
}

TEST_F(ScanTest, RuleListingFailureOnlyMeansNothingIsBlocked) {
  platform.scanResult = std::vector<rawConn>{row("C:\\A\\a.exe", "8.8.8.8", 443)};
  platform.rulesResult = fail("Zeitüberschreitung bei PowerShell");
  auto [status, body] = scan();
  EXPECT_EQ(status, 200);
  EXPECT_NE(body.find("\"blocked\":false"), std::string::npos);
}

TEST_F(ScanTest, FailureKeepsTheEarlierPathsAndEmptyListIsAnArray) {
  srv->lastPaths = {"C:\\old.exe"};
  platform.scanResult = fail("Zeitüberschreitung bei PowerShell");
  EXPECT_EQ(scan(), std::make_pair(500, std::string("{\"error\":\"Scan fehlgeschlagen: "
                                                    "Zeitüberschreitung bei PowerShell\"}\n")));
  EXPECT_TRUE(platform.callsStartingWith("listRules").empty());
  {
    std::lock_guard<std::mutex> l(srv->mu);
    EXPECT_EQ(srv->lastPaths.count("C:\\old.exe"), 1u);
  }
  platform.scanResult = std::vector<rawConn>{row("C:\\lan.exe", "192.168.1.1", 80)};
  auto [status, body] = scan();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body.rfind("{\"admin\":true,\"apps\":[],\"time\":", 0), 0u) << body;
  std::lock_guard<std::mutex> l(srv->mu);
  EXPECT_TRUE(srv->lastPaths.empty());
}

}  // namespace
