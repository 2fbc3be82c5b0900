// GET /api/signers: the checks start when the page asks, never in the scan;
// results come by path, from the check or, for programs no longer online,
// from the history.
#include <atomic>
#include <condition_variable>

#include "core/server.h"
#include "os/process.h"
#include "tests/support/fake_signed_files.h"
#include "tests/support/server_fixture.h"

namespace core {

namespace {

// Holds the checks back while closed, so that a reply is taken before any
// check of its paths has ended.
class Gate {
 public:
  // A test that closes the gate must open it again before it waits for idle or ends: the check
  // under way blocks in pass(), and the cache's destructor waits for that check.
  void close() { set(false); }
  void open() { set(true); }
  // Runs on the cache's background thread. The predicate lets it through at once when the gate is
  // open and sends it back to waiting after a wake-up that finds the gate still closed.
  void pass() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait(l, [this] { return open_; });
  }

 private:
  void set(bool open) {
    std::lock_guard<std::mutex> l(mu_);
    open_ = open;
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = true;
};

class SignersTest : public ::testing::Test {
 protected:
  SignersTest() {
    auto own = os::executablePath();
    SignerCache::Options o;
    o.open = fakeSignedFiles(
        [this](const std::string& p) -> std::optional<os::FileStamp> {
          ++stamps;
          // Without a stamp the file's check never runs; its result is of kind unknown.
          if (p == "C:\\Weg\\gone.exe") return std::nullopt;
          return os::FileStamp{1, 1};
        },
        [this](const std::string& p) {
          // The gate comes before the count, so a check that is held back is not counted yet.
          // Stamps do not pass the gate.
          gate.pass();
          ++checks;
          // The angle brackets make the reply show that a signer's name is escaped in JSON.
          if (p == "C:\\A\\a.exe") return os::Signature{os::SignatureKind::trusted, "A <GmbH>"};
          if (p == "C:\\B\\b.exe") return os::Signature{os::SignatureKind::notSigned, ""};
          return os::Signature{os::SignatureKind::broken, ""};
        });
    srv = server::create({.token = kTestToken,
                          .code = kTestCode,
                          .session = kTestSession,
                          .host = "127.0.0.1:1",
                          .admin = true,
                          .facts = {windowsDir(""), own.ok() ? own.value() : ""},
                          .platform = &platform,
                          .lookup = noNames(),
                          .quit = quits.fn(),
                          .history = history.store,
                          .signers = std::move(o)});
  }

  std::string scan(std::vector<rawConn> rows) {
    platform.scanResult = std::move(rows);
    http::Response w = srv->handleScan(http::Request{});
    EXPECT_EQ(w.status(), 200);
    return w.body();
  }
  std::string signers() {
    http::Response w = srv->handleSigners(http::Request{});
    EXPECT_EQ(w.status(), 200);
    EXPECT_EQ(w.header("Content-Type"), "application/json; charset=utf-8");
    return w.body();
  }

  FakePlatform platform;
  QuitRecorder quits;
  Gate gate;
  // Atomic, because the background thread counts while the test's thread reads.
  std::atomic<int> stamps{0}, checks{0};
  MemoryHistory history;  // outlives the server
  // Declared last and so let go first: the cache's thread uses the gate and the counters above
  // through the lambdas.
  std::shared_ptr<server> srv;
};

TEST_F(SignersTest, TheScanChecksNothingThePageAsksAndGetsResultsByPath) {
  const std::string scanned =
      scan({connRow("C:\\A\\a.exe", "8.8.8.8"), connRow("C:\\B\\b.exe", "1.1.1.1"),
            connRow("C:\\Weg\\gone.exe", "9.9.9.9"), connRow("", "8.8.4.4")});
  // The lower-case search catches the keys "signers" and "signer" as well as the text "signiert".
  EXPECT_EQ(scanned.find("sign"), std::string::npos) << scanned;
  EXPECT_EQ(stamps, 0);
  EXPECT_EQ(checks, 0);

  // The handler reads the history after its lookup, so with an open gate a quick check could
  // already show in this reply. Four rows give 3 open paths, since the row without a path does not
  // count.
  gate.close();
  EXPECT_EQ(signers(), "{\"open\":3,\"signers\":{}}\n");
  gate.open();
  srv->signers.waitIdle();
  // gone.exe is known by now, so open falls to 0, but the handler leaves results of kind unknown
  // out of the table.
  const std::string expected =
      "{\"open\":0,\"signers\":{"
      "\"C:\\\\A\\\\a.exe\":{\"kind\":\"trusted\",\"signer\":\"A \\u003cGmbH\\u003e\","
      "\"text\":\"signiert: A \\u003cGmbH\\u003e\"},"
      "\"C:\\\\B\\\\b.exe\":{\"kind\":\"unsigned\",\"signer\":\"\",\"text\":\"nicht "
      "signiert\"}}}\n";
  EXPECT_EQ(signers(), expected);
  EXPECT_EQ(checks, 2);  // the file that cannot be looked at is not checked

  // Known programs: the next scans and requests check nothing again.
  for (int i = 0; i < 3; ++i) {
    (void)scan({connRow("C:\\A\\a.exe", "8.8.8.8"), connRow("C:\\B\\b.exe", "1.1.1.1"),
                connRow("C:\\Weg\\gone.exe", "9.9.9.9")});
    EXPECT_EQ(signers(), expected);
  }
  srv->signers.waitIdle();
  EXPECT_EQ(checks, 2);
  // One look each for a.exe, b.exe and gone.exe. The three rounds add none as long as they come
  // within kSignerRestampAfter of the first look.
  EXPECT_EQ(stamps, 3);
}

TEST_F(SignersTest, ProgramsNoLongerOnlineShowTheirLastResultFromTheHistory) {
  (void)scan({connRow("C:\\A\\a.exe", "8.8.8.8")});
  (void)signers();
  // The result has to be in before the next scan replaces the last paths; after that a.exe can
  // come from the history alone.
  srv->signers.waitIdle();
  (void)scan({connRow("C:\\C\\c.exe", "8.8.8.8")});
  // Keeps c.exe open for the next reply. Open is 1 there, not 2, because a path that only the
  // history knows is not looked up.
  gate.close();
  EXPECT_EQ(signers(),
            "{\"open\":1,\"signers\":{\"C:\\\\A\\\\a.exe\":{\"kind\":\"trusted\",\"signer\":"
            "\"A \\u003cGmbH\\u003e\",\"text\":\"signiert: A \\u003cGmbH\\u003e\"}}}\n");
  gate.open();
  srv->signers.waitIdle();
  const std::string both = signers();
  EXPECT_NE(both.find("\"C:\\\\A\\\\a.exe\":{\"kind\":\"trusted\""), std::string::npos) << both;
  EXPECT_NE(both.find("\"C:\\\\C\\\\c.exe\":{\"kind\":\"broken\",\"signer\":\"\",\"text\":"
                      "\"Signatur ungültig\"}"),
            std::string::npos)
      << both;

  // The history's reply keeps its form: no signature in it.
  const std::string history = srv->handleHistory(http::Request{}).body();
  EXPECT_EQ(history.find("sign"), std::string::npos) << history;
}

// Goes through routes() rather than calling the handler, so that the guard is in the way: the same
// request gets 403 without the token and 200 with it.
TEST_F(SignersTest, BehindTheGuard) {
  http::Handler routes = srv->routes();
  http::Request r;
  r.method = "GET";
  r.target = r.path = "/api/signers";
  r.headers = {{"Host", "127.0.0.1:1"}};
  EXPECT_EQ(routes(r).status(), 403);
  r.headers.emplace_back("X-Token", kTestToken);
  http::Response ok = routes(r);
  EXPECT_EQ(ok.status(), 200);
  // Nothing has been scanned, so there is no path to look up and the table is empty.
  EXPECT_EQ(ok.body(), "{\"open\":0,\"signers\":{}}\n");
}

}  // namespace

}  // namespace core
