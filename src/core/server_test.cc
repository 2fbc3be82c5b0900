// The guard, the JSON reply form, the page endpoint and liveness, over real
// loopback HTTP.
#include "core/server.h"

#include <algorithm>
#include <thread>

#include "core/history_format.h"
#include "tests/support/manual_clock.h"
#include "tests/support/server_fixture.h"
#include "tests/support/temp_data_folder.h"

namespace core {

namespace {

using namespace std::chrono_literals;

class ServerTest : public ::testing::Test {
 protected:
  // The host is known once the listener has its port, so the listener
  // starts with a handler that reaches the routes made after it.
  ServerTest()
      : net(std::make_unique<LoopbackServer>([this](const http::Request& r) { return route(r); })),
        srv(testServer(platform, quits, false, net->host(), clock)),
        handler(srv->routes()) {}

  http::Response route(const http::Request& r) {
    http::Handler h;
    {
      std::lock_guard<std::mutex> lock(handlerMu);
      h = handler;
    }
    return h(r);
  }
  void setHandler(http::Handler h) {
    std::lock_guard<std::mutex> lock(handlerMu);
    handler = std::move(h);
  }

  RawReply api(const std::string& method, const std::string& path,
               const std::string& token = kTestToken, const std::string& hostHeader = "") {
    return net->request(method, path, token.empty() ? "" : "X-Token: " + token + "\r\n", "",
                        hostHeader);
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  FakePlatform platform;
  QuitRecorder quits;
  std::unique_ptr<LoopbackServer> net;
  std::shared_ptr<server> srv;
  std::mutex handlerMu;
  http::Handler handler;
};

TEST_F(ServerTest, GuardRefusesWrongHostBeforeWrongToken) {
  const std::string port = srv->host.substr(srv->host.rfind(':'));
  struct Case {
    std::string host, token, body;
  } cases[] = {
      {"localhost" + port, kTestToken, "{\"error\":\"Ungültiger Host\"}\n"},
      {"127.0.0.1", kTestToken, "{\"error\":\"Ungültiger Host\"}\n"},
      {"localhost" + port, "wrong", "{\"error\":\"Ungültiger Host\"}\n"},
      {"", "", "{\"error\":\"Nicht autorisiert\"}\n"},
      {"", "0123456789ABCDEF0123456789ABCDEF", "{\"error\":\"Nicht autorisiert\"}\n"},
      {"", kTestToken + "0", "{\"error\":\"Nicht autorisiert\"}\n"},
  };
  for (const auto& c : cases) {
    RawReply r = api("GET", "/api/ping", c.token, c.host);
    EXPECT_EQ(r.status, 403) << c.host << " " << c.token;
    EXPECT_EQ(r.body, c.body) << c.host << " " << c.token;
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
  }
  // The token as query parameter does not open an API route.
  EXPECT_EQ(api("GET", "/api/ping?t=" + kTestToken, "").status, 403);
  std::lock_guard<std::mutex> l(srv->mu);
  EXPECT_FALSE(srv->pinged);  // refused pings are no sign of life
}

TEST_F(ServerTest, PingAndQuitAnswerAnyMethod) {
  for (const char* method : {"GET", "POST", "DELETE"}) {
    RawReply r = api(method, "/api/ping");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "{\"ok\":\"1\"}\n");
  }
  std::lock_guard<std::mutex> l(srv->mu);
  EXPECT_TRUE(srv->pinged);
}

TEST_F(ServerTest, QuitRepliesFirstAndEndsAfterTheDelay) {
  RawReply r = api("GET", "/api/quit");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":\"bye\"}\n");
  ASSERT_TRUE(clock->awaitBlocked(0, 1));
  clock->advance(299ms);
  ASSERT_TRUE(clock->awaitBlocked(0, 1));  // still waiting
  EXPECT_TRUE(quits.calls().empty());
  clock->advance(1ms);
  ASSERT_TRUE(quits.waitFor(1));
  EXPECT_EQ(quits.calls(), (std::vector<QuitRecorder::Call>{{0, "Beenden-Knopf"}}));
}

TEST_F(ServerTest, OnlyExactApiPathsAreGuardedRoutes) {
  for (const char* path : {"/api/", "/api/scan/", "/api/ping/x", "/API/ping", "/favicon.ico"}) {
    RawReply r = api("GET", path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body, "404 page not found\n") << path;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("X-Content-Type-Options"), "nosniff");
  }
}

TEST_F(ServerTest, PageNeedsPathThenHostThenCookieOrCode) {
  const std::string refused = "Nicht autorisiert. Bitte das Programm neu starten.\n";
  const std::string cookie = "Cookie: sitzung=" + kTestSession + "\r\n";
  std::string upperCode = kTestCode;
  for (char& c : upperCode) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  struct Case {
    std::string target, host, extra;
    int status;
    std::string body;
  } cases[] = {
      {"/index.html?t=" + kTestCode, "localhost:1", "", 404, "404 page not found\n"},
      {"/favicon.ico", "", cookie, 404, "404 page not found\n"},
      // A wrong Host neither opens the page nor spends the code.
      {"/?t=" + kTestCode, "localhost:1", "", 403, refused},
      {"/", "localhost:1", cookie, 403, refused},
      {"/", "", "", 403, refused},
      // The token opens the API, never the page.
      {"/?t=" + kTestToken, "", "", 403, refused},
      {"/?t=" + upperCode, "", "", 403, refused},
      {"/?t=wrong&t=" + kTestCode, "", "", 403, refused},
      {"/?t=" + kTestCode.substr(0, 31), "", "", 403, refused},
      {"/", "", "Cookie: sitzung=" + kTestToken + "\r\n", 403, refused},
      {"/", "", "Cookie: andere=" + kTestSession + "\r\n", 403, refused},
      {"/", "", "Cookie: sitzung=" + kTestSession + "0\r\n", 403, refused},
  };
  for (const auto& c : cases) {
    RawReply r = net->request("GET", c.target, c.extra, "", c.host);
    EXPECT_EQ(r.status, c.status) << c.target << " " << c.extra;
    EXPECT_EQ(r.body, c.body) << c.target << " " << c.extra;
    EXPECT_EQ(r.header("Content-Type"), "text/plain; charset=utf-8");
    EXPECT_EQ(r.header("Set-Cookie"), "");
  }
  EXPECT_EQ(net->request("GET", "/?t=" + kTestCode).status, 200);  // still unspent
}

TEST_F(ServerTest, TheCodeOpensThePageOnceAndTheCookieFromThenOn) {
  std::string page(indexPage);
  page.replace(page.find("__TOKEN__"), 9, kTestToken);
  const auto expectPage = [&](const RawReply& r, const std::string& what) {
    EXPECT_EQ(r.status, 200) << what;
    EXPECT_EQ(r.header("Content-Type"), "text/html; charset=utf-8") << what;
    EXPECT_EQ(r.header("Cache-Control"), "no-store") << what;
    EXPECT_EQ(r.header("X-Frame-Options"), "DENY") << what;
    EXPECT_EQ(r.header("Content-Security-Policy"),
              "default-src 'self' 'unsafe-inline'; img-src 'self' data:")
        << what;
    EXPECT_EQ(r.body, page) << what;
  };
  // The token stands in the page's head, where the page's script reads it.
  const size_t meta = page.find("<meta name=\"x-token\" content=\"" + kTestToken + "\">");
  ASSERT_NE(meta, std::string::npos);
  EXPECT_LT(meta, page.find("</head>"));
  EXPECT_EQ(page.size(), indexPage.size() + 23);

  RawReply first = net->request("POST", "/?x=1&t=" + kTestCode);
  expectPage(first, "first");
  EXPECT_EQ(first.header("Set-Cookie"),
            "sitzung=" + kTestSession + "; Path=/; HttpOnly; SameSite=Strict");

  // Spent: the same URL again, as another client would send it, is refused.
  RawReply again = net->request("GET", "/?t=" + kTestCode);
  EXPECT_EQ(again.status, 403);
  EXPECT_EQ(again.body, "Nicht autorisiert. Bitte das Programm neu starten.\n");

  // A reload carries the cookie (among others), with or without the code.
  for (const std::string& target : {"/?t=" + kTestCode, std::string("/")}) {
    RawReply reload =
        net->request("GET", target, "Cookie: theme=dark; sitzung=" + kTestSession + "\r\n");
    expectPage(reload, target);
    EXPECT_EQ(reload.header("Set-Cookie"), "") << target;
  }
}

// The default browser shares its cookies with every program that serves on
// 127.0.0.1: with the page there, the code opens it once and no cookie is set
// or taken, so a reload asks for a restart.
TEST_F(ServerTest, WithTheSessionWithheldTheCodeAloneOpensThePageOnce) {
  srv->sessionWithheld = true;
  RawReply first = net->request("GET", "/?t=" + kTestCode);
  EXPECT_EQ(first.status, 200);
  EXPECT_NE(first.body.find("content=\"" + kTestToken + "\""), std::string::npos);
  EXPECT_EQ(first.header("Set-Cookie"), "");
  for (const std::string& target : {"/?t=" + kTestCode, std::string("/")}) {
    RawReply reload = net->request("GET", target, "Cookie: sitzung=" + kTestSession + "\r\n");
    EXPECT_EQ(reload.status, 403) << target;
    EXPECT_EQ(reload.body, "Nicht autorisiert. Bitte das Programm neu starten.\n") << target;
    EXPECT_EQ(reload.header("Set-Cookie"), "") << target;
  }
}

TEST_F(ServerTest, OfPageRequestsRacingWithTheCodeOneIsServed) {
  constexpr int kClients = 8;
  std::atomic<int> served{0};
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([&] {
      if (net->request("GET", "/?t=" + kTestCode).status == 200) ++served;
    });
  }
  for (auto& t : clients) t.join();
  EXPECT_EQ(served.load(), 1);
}

TEST(PageTest, PlaceholderStandsExactlyOnce) {
  size_t first = indexPage.find("__TOKEN__");
  ASSERT_NE(first, std::string::npos);
  EXPECT_EQ(indexPage.find("__TOKEN__", first + 1), std::string::npos);
}

TEST_F(ServerTest, FaultInHandlerIsLoggedAndAnsweredWithAFresh500) {
  const std::string internal =
      "{\"error\":\"Interner Fehler – Details in log.txt "
      "(%LocalAppData%\\\\Brandmauer-Posten)\"}\n";
  TempDataFolder data;
  TempDataFolder::openLog();
  struct Case {
    http::Handler handler;
    std::string entry;  // the PANIC entry up to the stack trace
  } cases[] = {
      // A reply half built when the fault came: none of it is sent.
      {[](const http::Request&) -> http::Response {
         http::Response partial = http::writeJSON(200, {{"partial", json::str("x")}});
         partial.setHeader("X-Partial", "1");
         throw std::runtime_error("kaputt");
       },
       "PANIC in /api/scan: kaputt\n"},
      {[](const http::Request&) -> http::Response { throw 42; },
       "PANIC in /api/scan: unbekannter Fehler\n"},
  };
  for (const Case& c : cases) {
    setHandler(http::makeRouter({{"/api/scan", srv->api(c.handler)}}, srv->routes()));
    const std::string before = data.logText();
    RawReply r = api("GET", "/api/scan?x=1");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.body, internal);
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(r.header("Cache-Control"), "no-store");
    EXPECT_EQ(r.header("X-Partial"), "");
    // One entry: the date and time, the path without the query, the fault,
    // and the stack trace on the lines after it.
    const std::string entry = data.logText().substr(before.size());
    ASSERT_GE(entry.size(), 20 + c.entry.size()) << entry;
    EXPECT_EQ(entry.substr(20, c.entry.size()), c.entry) << entry;
    EXPECT_EQ(entry.back(), '\n');
  }
  // The server goes on.
  EXPECT_EQ(api("GET", "/api/ping").status, 200);
}

TEST(WatchdogTest, Verdicts) {
  const auto t0 = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
  struct Case {
    std::chrono::seconds now;
    bool pinged;
    std::chrono::seconds lastPing;
    std::optional<std::string> verdict;
  } cases[] = {
      {180s, false, 0s, std::nullopt},
      {181s, false, 0s, "Fenster nie verbunden (Watchdog)"},
      {300s, true, 170s, std::nullopt},  // late first ping: only silence counts
      {320s, true, 170s, std::nullopt},  // exactly 150 s is not more than 150 s
      {321s, true, 170s, "Fenster meldet sich nicht mehr (Watchdog)"},
      {400s, true, 251s, std::nullopt},  // pinged 149 s ago
  };
  for (const auto& c : cases) {
    EXPECT_EQ(watchdogVerdict(t0 + c.now, t0, c.pinged, t0 + c.lastPing), c.verdict)
        << c.now.count();
  }
}

// A server and its history on a manual clock, with the server's watchdog
// on a thread of its own.
struct Watched {
  Watched() : loop([s = srv] { s->watchdog(); }) {}
  ~Watched() {
    if (!loop.joinable()) return;
    // A test that failed midway: an hour of silence ends the loop.
    (void)clock->awaitBlocked(0, 1);
    clock->advance(1h);
    loop.join();
  }

  // Lets the watchdog come round to its wait, then moves the time on by one
  // of its 3-second periods.
  void tick() {
    ASSERT_TRUE(clock->awaitBlocked(0, 1));
    clock->advance(3s);
  }

  // The keys of the programs in the history's file, sorted.
  std::vector<std::string> written() {
    std::lock_guard<std::mutex> lock(history.files.mu);
    auto it = history.files.files.find("verlauf.json");
    if (it == history.files.files.end()) return {};
    const Result<HistoryState> state = decodeHistory(it->second);
    EXPECT_TRUE(state.ok()) << state.message();
    std::vector<std::string> keys;
    if (state.ok()) {
      for (const HistoryRecord& a : state.value().apps) keys.push_back(a->Key);
    }
    std::sort(keys.begin(), keys.end());
    return keys;
  }

  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  FakePlatform platform;
  QuitRecorder quits;
  MemoryHistory history{clock};
  std::shared_ptr<server> srv = server::create({.token = kTestToken,
                                                .code = kTestCode,
                                                .session = kTestSession,
                                                .host = "127.0.0.1:1",
                                                .facts = {},
                                                .platform = &platform,
                                                .lookup = noNames(),
                                                .quit = quits.fn(),
                                                .history = history.store,
                                                .clock = clock});
  std::thread loop;
};

TEST(WatchdogLoopTest, QuitsOnceThePageNeverCameOrFellSilent) {
  const struct {
    std::vector<std::chrono::seconds> pings;  // each at the end of a period
    std::chrono::seconds quitAt;
    std::string reason;
  } cases[] = {
      {{}, 183s, "Fenster nie verbunden (Watchdog)"},  // 180 s is not more than 180 s
      {{177s}, 330s, "Fenster meldet sich nicht mehr (Watchdog)"},
      {{30s, 150s, 300s}, 453s, "Fenster meldet sich nicht mehr (Watchdog)"},
  };
  for (const auto& c : cases) {
    Watched w;
    for (std::chrono::seconds at{0}; at < c.quitAt; at += 3s) {
      if (std::find(c.pings.begin(), c.pings.end(), at) != c.pings.end()) {
        (void)w.srv->handlePing(http::Request{});
      }
      ASSERT_TRUE(w.quits.calls().empty()) << at.count();
      w.tick();
    }
    ASSERT_TRUE(w.quits.waitFor(1)) << c.quitAt.count();
    w.loop.join();  // the loop ends with its quit
    EXPECT_EQ(w.quits.calls(), (std::vector<QuitRecorder::Call>{{0, c.reason}}))
        << c.quitAt.count();
  }
}

TEST(WatchdogLoopTest, WritesWhatCameTooSoonAtTheWriteInterval) {
  Watched w;
  const auto scan = [&](const std::string& key) {
    App a;
    a.Key = a.Path = a.Name = key;
    w.history.store.finishScan(w.history.store.beginScan(), {a});
  };
  scan("c:\\a.exe");  // the first write is at once
  EXPECT_EQ(w.written(), std::vector<std::string>{"c:\\a.exe"});
  w.tick();
  scan("c:\\b.exe");  // 3 s after the first write
  w.tick();
  w.tick();
  ASSERT_TRUE(w.clock->awaitBlocked(0, 1));  // the look at 9 s is done
  EXPECT_EQ(w.written(), std::vector<std::string>{"c:\\a.exe"});
  w.tick();
  ASSERT_TRUE(w.clock->awaitBlocked(0, 1));  // the look at 12 s is done
  EXPECT_EQ(w.written(), (std::vector<std::string>{"c:\\a.exe", "c:\\b.exe"}));
}

TEST(ConstantTimeEqualTest, ByteExact) {
  EXPECT_TRUE(constantTimeEqual("abc", "abc"));
  EXPECT_FALSE(constantTimeEqual("abc", "abC"));
  EXPECT_FALSE(constantTimeEqual("abc", "ab"));
  EXPECT_FALSE(constantTimeEqual("", "a"));
}

}  // namespace

}  // namespace core
