// The scan endpoint: the reply, the remembered paths, failures.
#include <future>

#include "core/server.h"
#include "tests/support/server_fixture.h"
#include "tests/support/temp_data_folder.h"

namespace core {

namespace {

using namespace std::chrono_literals;

class ScanTest : public ::testing::Test {
 protected:
  std::pair<int, std::string> scan(const std::string& query = "") {
    http::Request r;
    r.method = "POST";
    r.body = "ignored";
    r.query = query;
    http::Response w = srv->handleScan(r);
    return {w.status(), w.body()};
  }
  std::unordered_set<std::string> lastPaths() {
    std::lock_guard<std::mutex> l(srv->mu);
    return srv->lastPaths;
  }
  FakePlatform platform;
  QuitRecorder quits;
  std::shared_ptr<server> srv = testServer(platform, quits);
};

TEST_F(ScanTest, RepliesWithAppsAdminAndTimeAndRemembersPaths) {
  platform.scanResult =
      std::vector<rawConn>{connRow("C:\\A\\a.exe", "8.8.8.8", 443),
                           connRow("C:\\A\\a.exe", "10.0.0.1", 80), connRow("", "1.1.1.1", 53)};
  platform.rulesResult = std::vector<Rule>{{"TQ-Brandmauerposten - a.exe", "c:\\a\\A.EXE", true}};
  auto [status, body] = scan();
  EXPECT_EQ(status, 200);
  ASSERT_EQ(body.rfind("{\"admin\":true,\"apps\":[{\"key\":\"c:\\\\a\\\\a.exe\",", 0), 0u) << body;
  EXPECT_NE(body.find("\"blocked\":true"), std::string::npos);
  // "time" (HH:MM:SS) is followed only by "unenforced": null, as nobody
  // here can tell whether the firewall enforces the rules.
  size_t t = body.find(",\"time\":\"");
  ASSERT_NE(t, std::string::npos);
  std::string time = body.substr(t + 9, 8);
  EXPECT_EQ(body.substr(t + 17), "\",\"unenforced\":null}\n");
  EXPECT_TRUE(time[2] == ':' && time[5] == ':') << time;
  EXPECT_EQ(lastPaths(), std::unordered_set<std::string>{"C:\\A\\a.exe"});
}

// The firewall's verdict reaches the reply as it was last asked, not asked
// by the scan: the reason when the rules do not act, "" when they do.
TEST_F(ScanTest, SaysWhetherTheFirewallEnforcesAsLastAskedWithoutAskingItself) {
  int asked = 0;
  os::FirewallFacts facts{os::kPublicProfile, os::kDomainProfile | os::kPrivateProfile, false, {}};
  auto watched = testServer(platform, quits, true, "127.0.0.1:1", realClock(), [&] {
    ++asked;
    return Result<os::FirewallFacts>(facts);
  });
  platform.scanResult = std::vector<rawConn>{};
  auto scanOf = [&] { return watched->handleScan(http::Request{}).body(); };
  EXPECT_NE(scanOf().find(",\"unenforced\":null}"), std::string::npos);

  watched->firewall.refresh();
  const std::string off = scanOf();
  EXPECT_NE(off.find(",\"unenforced\":\"Die Windows-Firewall ist für das aktive Netzwerk "
                     "ausgeschaltet – Sperren wirken erst, wenn sie wieder eingeschaltet ist. "
                     "Einschalten unter Windows-Sicherheit › Firewall- \\u0026 Netzwerkschutz › "
                     "„Öffentliches Netzwerk“.\"}\n"),
            std::string::npos)
      << off;

  facts.enabled |= os::kPublicProfile;
  EXPECT_NE(scanOf().find(",\"unenforced\":\"Die"), std::string::npos) << "asked only on refresh";
  watched->firewall.refresh();
  EXPECT_NE(scanOf().find(",\"unenforced\":\"\"}\n"), std::string::npos);
  EXPECT_EQ(asked, 2);
}

// A program whose path the firewall cannot take is not protected, but its
// record says why it cannot be blocked; a plain program's record has no
// such member.
TEST_F(ScanTest, APathWithPercentCarriesItsRefusalInsteadOfABlockOffer) {
  platform.scanResult = std::vector<rawConn>{connRow("C:\\100%\\a.exe", "8.8.8.8", 443),
                                             connRow("C:\\B\\b.exe", "8.8.4.4", 443)};
  auto [status, body] = scan();
  ASSERT_EQ(status, 200);
  EXPECT_NE(body.find("\"path\":\"C:\\\\100%\\\\a.exe\",\"company\":\"\",\"desc\":\"\","
                      "\"window\":false,\"system\":false,\"blocked\":false,\"protected\":false,"
                      "\"note\":\"\",\"blockRefusal\":\"Pfad mit % – die Windows-Firewall kann "
                      "dieses Programm nicht zuverlässig sperren.\",\"conns\":["),
            std::string::npos)
      << body;
  EXPECT_NE(body.find("\"path\":\"C:\\\\B\\\\b.exe\",\"company\":\"\",\"desc\":\"\","
                      "\"window\":false,\"system\":false,\"blocked\":false,\"protected\":false,"
                      "\"note\":\"\",\"conns\":["),
            std::string::npos)
      << body;
  EXPECT_EQ(body.find("blockRefusal"), body.rfind("blockRefusal")) << body;
}

TEST_F(ScanTest, RuleListingFailureOnlyMeansNothingIsBlocked) {
  platform.scanResult = std::vector<rawConn>{connRow("C:\\A\\a.exe", "8.8.8.8", 443)};
  platform.rulesResult = fail("Zeitüberschreitung bei PowerShell");
  auto [status, body] = scan();
  EXPECT_EQ(status, 200);
  EXPECT_NE(body.find("\"blocked\":false"), std::string::npos);
}

TEST_F(ScanTest, FailureKeepsTheEarlierPathsAndEmptyListIsAnArray) {
  platform.scanResult = std::vector<rawConn>{connRow("C:\\old.exe", "8.8.8.8", 443)};
  ASSERT_EQ(scan().first, 200);
  platform.scanResult = fail("Zeitüberschreitung bei PowerShell");
  EXPECT_EQ(scan(), std::make_pair(500, std::string("{\"error\":\"Scan fehlgeschlagen: "
                                                    "Zeitüberschreitung bei PowerShell\"}\n")));
  EXPECT_EQ(lastPaths(), std::unordered_set<std::string>{"C:\\old.exe"});
  platform.scanResult = std::vector<rawConn>{connRow("C:\\lan.exe", "192.168.1.1", 80)};
  auto [status, body] = scan();
  EXPECT_EQ(status, 200);
  EXPECT_EQ(body.rfind("{\"admin\":true,\"apps\":[],\"time\":", 0), 0u) << body;
  EXPECT_TRUE(lastPaths().empty());
}

TEST_F(ScanTest, ListsTheRulesBesideTheConnectionScan) {
  // Each of the two goes on only once the other has begun: one after the
  // other, in either order, the first would wait in vain.
  struct Start {
    std::promise<void> promise;
    std::shared_future<void> begun = promise.get_future().share();
    std::once_flag once;
    void mark() {
      std::call_once(once, [&] { promise.set_value(); });
    }
  } listing, connections;
  platform.onListing = [&] {
    listing.mark();
    EXPECT_EQ(connections.begun.wait_for(10s), std::future_status::ready);
  };
  platform.onScan = [&] {
    connections.mark();
    EXPECT_EQ(listing.begun.wait_for(10s), std::future_status::ready);
  };
  EXPECT_EQ(scan().first, 200);
}

TEST_F(ScanTest, ABlockedProgramStaysBlockedWhenALaterListingFails) {
  platform.scanResult = std::vector<rawConn>{connRow("C:\\A\\a.exe", "8.8.8.8", 443)};
  platform.rulesResult = std::vector<Rule>{{"TQ-Brandmauerposten - a.exe", "C:\\A\\a.exe", true}};
  EXPECT_NE(scan().second.find("\"blocked\":true"), std::string::npos);
  platform.rulesResult = fail("Zeitüberschreitung bei PowerShell");
  for (const char* query : {"", "auto=1"}) {
    auto [status, body] = scan(query);
    EXPECT_EQ(status, 200);
    EXPECT_NE(body.find("\"blocked\":true"), std::string::npos) << query << body;
  }
}

TEST_F(ScanTest, OnlyTheAutomaticRefreshTakesTheBookOfAnEarlierListing) {
  struct Case {
    std::string query;
    size_t listings;  // after the request, counting the first scan's one
  } cases[] = {
      {"auto=1", 1}, {"t=x&auto=1", 1}, {"", 2}, {"auto=0", 2}, {"auto=true", 2},
  };
  for (const Case& c : cases) {
    FakePlatform fresh;
    auto s = testServer(fresh, quits);
    http::Request r;
    ASSERT_EQ(s->handleScan(r).status(), 200);
    r.query = c.query;
    ASSERT_EQ(s->handleScan(r).status(), 200);
    EXPECT_EQ(fresh.callsStartingWith("listRules").size(), c.listings) << c.query;
  }
}

}  // namespace

}  // namespace core

namespace core {
namespace {

// A program that named a false path: one log line with both paths, once per
// run however often it is scanned; a line break in its claim stays in its
// line.
TEST_F(ScanTest, LogsAFalsePathOnceWithBothPaths) {
  TempDataFolder data;
  TempDataFolder::openLog();
  rawConn liar = connRow("C:\\Users\\Gast\\upd.exe");
  liar.Claimed = "C:\\Windows\\System32\\svchost.exe\nSperre angelegt: x";
  platform.scanResult = std::vector<rawConn>{liar};
  for (int i = 0; i < 3; ++i) {
    auto [status, body] = scan();
    ASSERT_EQ(status, 200);
    EXPECT_NE(body.find("\"claimed\":\"C:\\\\Windows\\\\System32\\\\svchost.exe\\nSperre angelegt: "
                        "x\",\"unconfirmed\":false"),
              std::string::npos)
        << body;
  }
  const std::string log = data.logText();
  const std::string line =
      "Programm meldet falschen Pfad: C:\\Windows\\System32\\svchost.exe?Sperre angelegt: x, "
      "Windows nennt C:\\Users\\Gast\\upd.exe\n";
  const size_t at = log.find(line);
  ASSERT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find("falschen Pfad", at + line.size()), std::string::npos) << log;
}

// The false paths already logged are bounded: made-up claims beyond the
// bound begin the set anew, so the first claim is logged once more, and
// every claim is still logged.
TEST_F(ScanTest, TheLoggedClaimsStayBounded) {
  TempDataFolder data;
  TempDataFolder::openLog();
  const auto liar = [](size_t i) {
    rawConn r = connRow("C:\\Users\\Gast\\upd.exe");
    r.Claimed = "C:\\Fake\\" + std::to_string(i) + ".exe";
    return r;
  };
  std::vector<rawConn> rows;
  for (size_t i = 0; i <= server::kMaxClaimsLogged; ++i) rows.push_back(liar(i));
  // One program, one claim per scan: each scan shows one of them.
  for (const rawConn& r : rows) {
    platform.scanResult = std::vector<rawConn>{r};
    ASSERT_EQ(scan().first, 200);
  }
  platform.scanResult = std::vector<rawConn>{rows.front()};
  ASSERT_EQ(scan().first, 200);
  const std::string log = data.logText();
  const std::string first = "Programm meldet falschen Pfad: C:\\Fake\\0.exe,";
  const size_t at = log.find(first);
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(log.find(first, at + first.size()), std::string::npos);
  EXPECT_NE(log.find("C:\\Fake\\" + std::to_string(server::kMaxClaimsLogged) + ".exe"),
            std::string::npos);
}

// Only the administrator copy marks what the system would not confirm; the
// other copy is refused far more often and would be covered in marks.
TEST(ScanUnconfirmed, OnlyTheAdministratorCopyMarksIt) {
  for (bool admin : {true, false}) {
    SCOPED_TRACE(admin);
    FakePlatform platform;
    QuitRecorder quits;
    auto srv = testServer(platform, quits, admin);
    rawConn unsure = connRow("C:\\Windows\\System32\\svchost.exe");
    unsure.Unconfirmed = true;
    platform.scanResult = std::vector<rawConn>{unsure};
    http::Response w = srv->handleScan(http::Request{});
    ASSERT_EQ(w.status(), 200);
    const std::string mark = "\"unconfirmed\":" + std::string(admin ? "true" : "false");
    EXPECT_NE(w.body().find(mark), std::string::npos) << w.body();
    EXPECT_NE(w.body().find(admin ? "\"system\":false" : "\"system\":true"), std::string::npos)
        << w.body();
  }
}

}  // namespace
}  // namespace core
