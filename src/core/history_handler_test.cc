// The history endpoint, block from the history, and lifting every rule of
// the tool at once.
#include "core/rule_naming.h"
#include "core/server.h"
#include "core/test_support.h"
#include "tests/support/temp_data_folder.h"

namespace {

const std::string kPath = "C:\\Programme\\Beispiel\\Beispiel.exe";
const std::string kOther = "C:\\Programme\\Anderes\\Anderes.exe";
const std::string kOwn1 = "TQ-Brandmauerposten - Beispiel.exe (9ab0974b)";
const std::string kOwn2 = "TQ-Brandmauerposten - Anderes.exe (12345678)";

Request post(const std::string& body = "", const std::string& method = "POST") {
  Request r;
  r.method = method;
  r.body = body;
  return r;
}

std::pair<int, std::string> reply(const Response& w) { return {w.status(), w.body()}; }

class HistoryHandlersTest : public ::testing::Test {
 protected:
  void scan(const std::vector<std::string>& paths) {
    std::vector<rawConn> rows;
    for (const std::string& path : paths) {
      rows.push_back({1, "p", path, "", "", false, "8.8.8.8", 443});
    }
    platform.scanResult = rows;
    ASSERT_EQ(srv->handleScan(Request{}).status(), 200);
  }
  FakePlatform platform;
  QuitRecorder quits;
  std::shared_ptr<server> srv = testServer(platform, quits);
};

TEST_F(HistoryHandlersTest, HistoryListsEveryProgramSeenWithTheCurrentRules) {
  EXPECT_EQ(reply(srv->handleHistory(Request{})),
            std::make_pair(200, std::string("{\"apps\":[]}\n")));
  scan({kPath});
  scan({kOther});
  platform.rulesResult = std::vector<Rule>{{kOwn1, kPath, true}};
  auto [status, body] = reply(srv->handleHistory(Request{}));
  EXPECT_EQ(status, 200);
  // Newest first: the program of the last scan is online, the other is not
  // but is blocked by the rule listed now.
  const size_t other = body.find("Anderes.exe");
  const size_t first = body.find("Beispiel.exe");
  ASSERT_NE(other, std::string::npos);
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(other, first);
  EXPECT_NE(body.find("\"blocked\":true"), std::string::npos) << body;
  EXPECT_EQ(body.find("\"blocked\":true"), body.rfind("\"blocked\":true")) << body;
  EXPECT_EQ(body.rfind("{\"apps\":[", 0), 0u) << body;
}

TEST_F(HistoryHandlersTest, BlockTakesAPathFromTheHistoryButNoOtherOne) {
  scan({kPath});
  scan({kOther});  // kPath is no longer in the latest scan
  const std::string body = "{\"path\":\"C:\\\\Programme\\\\Beispiel\\\\Beispiel.exe\"}";
  EXPECT_EQ(reply(srv->handleBlock(post(body))),
            std::make_pair(200, std::string("{\"ok\":\"gesperrt\"}\n")));
  EXPECT_EQ(reply(srv->handleBlock(post("{\"path\":\"C:\\\\Nie\\\\gesehen.exe\"}"))),
            std::make_pair(400, std::string("{\"error\":\"Programm nicht in der aktuellen "
                                            "Liste – bitte neu aktualisieren.\"}\n")));
  EXPECT_EQ(platform.callsStartingWith("addBlock"),
            std::vector<std::string>{"addBlock " + kPath + " | " + ruleName(kPath)});
}

TEST_F(HistoryHandlersTest, BlockFromTheHistoryPassesTheProtectionTest) {
  const std::string service = "C:\\Windows\\System32\\svchost.exe";
  scan({service});
  scan({kOther});  // the service is only in the history now
  EXPECT_EQ(reply(srv->handleBlock(post("{\"path\":\"C:\\\\Windows\\\\System32\\\\svchost.exe\"}")))
                .first,
            400);
  EXPECT_TRUE(platform.callsStartingWith("addBlock").empty());
}

// A path with a line break or NUL, even one a scan listed, never reaches the
// log or netsh.
TEST_F(HistoryHandlersTest, BlockRefusesLineBreaksAndNulBeforeLogging) {
  TempDataFolder data;
  TempDataFolder::openLog();
  const struct {
    std::string path, json;
  } cases[] = {
      {"C:\\x\r\nSperre angelegt: C:\\y.exe", "C:\\\\x\\r\\nSperre angelegt: C:\\\\y.exe"},
      {"C:\\x\ny.exe", "C:\\\\x\\ny.exe"},
      {std::string("C:\\x\0y.exe", 9), "C:\\\\x\\u0000y.exe"},
  };
  for (const auto& c : cases) {
    scan({c.path});
    EXPECT_EQ(reply(srv->handleBlock(post("{\"path\":\"" + c.json + "\"}"))),
              std::make_pair(400, std::string("{\"error\":\"ungültiger Pfad\"}\n")))
        << c.json;
  }
  EXPECT_TRUE(platform.callsStartingWith("addBlock").empty());
  EXPECT_EQ(data.logText().find("Sperre"), std::string::npos) << data.logText();
}

TEST_F(HistoryHandlersTest, UnblockAllRemovesOnlyTheToolsOwnRules) {
  platform.rulesResult = std::vector<Rule>{
      {kOwn1, kPath, true},
      {"Fremde Regel", kPath, true},
      {"tq-brandmauerposten - Beispiel.exe (9ab0974b)", kPath, true},  // other case: foreign
      {"X TQ-Brandmauerposten - Beispiel.exe", kPath, true},
      {kOwn2, kOther, false},
      {kOwn1, kPath, true},  // the same rule listed again
  };
  EXPECT_EQ(reply(srv->handleUnblockAll(post())),
            std::make_pair(200, std::string("{\"ok\":\"2 Sperren aufgehoben\"}\n")));
  EXPECT_EQ(platform.callsStartingWith("removeRule"),
            (std::vector<std::string>{"removeRule " + kOwn1, "removeRule " + kOwn2}));
}

TEST_F(HistoryHandlersTest, UnblockAllTriesEveryRuleAndCountsTheFailures) {
  const std::string kOwn3 = "TQ-Brandmauerposten - Drittes.exe (abcdef01)";
  platform.rulesResult = std::vector<Rule>{
      {kOwn1, kPath, true}, {kOwn2, kOther, true}, {kOwn3, "C:\\D\\Drittes.exe", true}};
  platform.removeResults[kOwn1] = fail("Zugriff verweigert");
  platform.removeResults[kOwn3] = fail("Regel gesperrt");
  EXPECT_EQ(reply(srv->handleUnblockAll(post())),
            std::make_pair(500, std::string("{\"error\":\"2 von 3 Sperren konnten nicht "
                                            "aufgehoben werden: Zugriff verweigert\"}\n")));
  EXPECT_EQ(platform.callsStartingWith("removeRule").size(), 3u);
}

TEST_F(HistoryHandlersTest, UnblockAllRefusals) {
  QuitRecorder userQuits;
  FakePlatform userPlatform;
  auto user = testServer(userPlatform, userQuits, false);
  platform.rulesResult = std::vector<Rule>{{kOwn1, kPath, true}};
  EXPECT_EQ(reply(srv->handleUnblockAll(post("", "GET"))),
            std::make_pair(405, std::string("{\"error\":\"POST erforderlich\"}\n")));
  EXPECT_EQ(reply(user->handleUnblockAll(post())),
            std::make_pair(403, std::string("{\"error\":\"Dafür sind Administratorrechte "
                                            "nötig.\"}\n")));
  platform.rulesResult = fail("Auflisten fehlgeschlagen");
  EXPECT_EQ(reply(srv->handleUnblockAll(post())),
            std::make_pair(500, std::string("{\"error\":\"Auflisten fehlgeschlagen\"}\n")));
  platform.rulesResult = std::vector<Rule>{{"Fremde Regel", kPath, true}};
  EXPECT_EQ(reply(srv->handleUnblockAll(post())),
            std::make_pair(200, std::string("{\"ok\":\"0 Sperren aufgehoben\"}\n")));
  EXPECT_TRUE(platform.callsStartingWith("removeRule").empty());
  EXPECT_TRUE(userPlatform.callsStartingWith("removeRule").empty());
}

}  // namespace
