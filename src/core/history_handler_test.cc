// The history endpoint: its reply's form, and the history with the rules of
// the moment.
#include "core/history_handler.h"

#include "core/server.h"
#include "tests/support/server_fixture.h"
#include "text/unicode.h"

namespace core {

namespace {

const std::string kPath = "C:\\Programme\\Beispiel\\Beispiel.exe";
const std::string kOther = "C:\\Programme\\Anderes\\Anderes.exe";
const std::string kRule = "TQ-Brandmauerposten - Beispiel.exe (9ab0974b)";
constexpr int64_t kStart = 1797497121;  // 2026-12-17T08:45:21Z

// Status and body as one value, so that a single comparison checks both and prints both when it
// fails.
std::pair<int, std::string> reply(const http::Response& w) { return {w.status(), w.body()}; }

// A 64-bit Windows in C:\Windows, run from `own`.
ProgramFacts factsFor(std::string own) {
  // The folders are in lower case and end in a backslash, in keeping with the lower-case path that
  // the handler passes to placeOf. `own` may come in any case; a test below passes it partly in
  // capitals and still expects the program to be recognised.
  ProgramFacts facts{"c:\\windows\\", std::move(own)};
  facts.systemFolders = {"c:\\windows\\system32\\", "c:\\windows\\syswow64\\"};
  return facts;
}

// Runs the handler on a server over a fake platform, so that scans and rule listings are whatever
// the test sets.
class HistoryHandlerTest : public ::testing::Test {
 protected:
  void scan(const std::vector<std::string>& paths) { scanPrograms(*srv, platform, paths); }
  FakePlatform platform;
  QuitRecorder quits;
  // Declared last on purpose: it is built from the two members above, and members are created in
  // the order of declaration and destroyed in reverse.
  std::shared_ptr<server> srv = testServer(platform, quits);
};

TEST_F(HistoryHandlerTest, HistoryListsEveryProgramSeenWithTheCurrentRules) {
  // An empty history is still a good answer, with an empty list and not an error, and a request
  // without any parameters is accepted.
  EXPECT_EQ(reply(srv->handleHistory(http::Request{})),
            std::make_pair(200, std::string("{\"apps\":[]}\n")));
  // Two scans and not one with both paths: the first program must be missing from the latest scan
  // to be listed second.
  scan({kPath});
  scan({kOther});
  // Set only after the scans, so the mark cannot stem from them; it has to come from the rules
  // listed for this request.
  platform.rulesResult = std::vector<Rule>{{kRule, kPath, true}};
  auto [status, body] = reply(srv->handleHistory(http::Request{}));
  EXPECT_EQ(status, 200);
  // Newest first: the program of the last scan is online, the other is not
  // but is blocked by the rule listed now.
  const size_t other = body.find("Anderes.exe");
  const size_t first = body.find("Beispiel.exe");
  ASSERT_NE(other, std::string::npos);
  ASSERT_NE(first, std::string::npos);
  EXPECT_LT(other, first);
  EXPECT_NE(body.find("\"blocked\":true"), std::string::npos) << body;
  // Found first and last at the same place: exactly one of the two programs is marked.
  EXPECT_EQ(body.find("\"blocked\":true"), body.rfind("\"blocked\":true")) << body;
  EXPECT_EQ(body.rfind("{\"apps\":[", 0), 0u) << body;
}

TEST(HistoryReplyTest, EntryFormWithTheCurrentRulesAndProtection) {
  HistorySnapshot s;
  // An hour after kStart, with scan 5 as the one that counts as online. The first program has
  // LastScan 5 and is online, the others have 4 and 3 and are not. It is also new, first seen an
  // hour ago, while the second was first seen 26 hours ago and is not.
  s.now = kStart + 3600;
  s.onlineScan = 5;
  HistoryApp a;
  a.Key = "c:\\tools\\<app>.exe";
  a.Name = "<App>.exe";
  a.Path = "C:\\Tools\\<App>.exe";
  a.Company = "Firma & Co";
  a.Desc = "Beschreibung";
  a.FirstSeen = kStart;
  a.LastSeen = kStart + 60;
  a.Scans = 4;
  a.LastScan = 5;
  a.Hosts = {{"8.8.8.8", "dns.google"}, {"2001:db8::1", ""}};
  a.Claimed = "C:\\Windows\\x.exe";
  HistoryApp self;
  self.Key = "c:\\bp\\brandmauer-posten.exe";
  self.Name = "Brandmauer-Posten.exe";
  self.Path = "C:\\BP\\Brandmauer-Posten.exe";
  self.FirstSeen = self.LastSeen = kStart - 25 * 3600;
  self.Scans = 1;
  self.LastScan = 4;
  HistoryApp sys;
  sys.Key = "name:system";
  sys.Name = "System.exe";
  sys.System = true;
  sys.FirstSeen = sys.LastSeen = kStart;
  sys.Scans = 1;
  sys.LastScan = 3;
  // First seen at the same moment as the first program, yet not new: what the first scan took in
  // is the starting stock and not news.
  sys.Baseline = true;
  sys.Unconfirmed = true;
  s.apps = {std::make_shared<HistoryApp>(a), std::make_shared<HistoryApp>(self),
            std::make_shared<HistoryApp>(sys)};
  // The first rule matches although its path is written in other capitals. The second names the
  // right path but is disabled, so that program shows "blocked" false.
  const std::vector<Rule> rules = {
      {"TQ-Brandmauerposten - x", "c:\\TOOLS\\<app>.EXE", true},
      {"TQ-Brandmauerposten - y", "C:\\BP\\Brandmauer-Posten.exe", false},
  };
  // None of the three has a refusal, so "blockRefusal" is missing altogether, while an empty
  // "note" or "claimed" is written. Hosts appear as plain texts: the name where there is one,
  // otherwise the address. The program without a path keeps its stored "system", as there is no
  // folder to ask about.
  EXPECT_EQ(historyJson(s, rules, factsFor("c:\\bp\\BRANDMAUER-POSTEN.EXE")),
            "[{\"key\":\"c:\\\\tools\\\\\\u003capp\\u003e.exe\",\"name\":\"\\u003cApp\\u003e.exe\","
            "\"path\":\"C:\\\\Tools\\\\\\u003cApp\\u003e.exe\",\"company\":\"Firma \\u0026 Co\","
            "\"desc\":\"Beschreibung\",\"firstSeen\":\"2026-12-17T08:45:21Z\","
            "\"lastSeen\":\"2026-12-17T08:46:21Z\",\"scans\":4,\"hosts\":[\"dns.google\","
            "\"2001:db8::1\"],\"online\":true,\"new\":true,\"blocked\":true,\"system\":false,"
            "\"protected\":false,\"note\":\"\",\"claimed\":\"C:\\\\Windows\\\\x.exe\","
            "\"unconfirmed\":false,\"serviceName\":false,\"writableFolder\":false},"
            "{\"key\":\"c:\\\\bp\\\\brandmauer-posten.exe\",\"name\":\"Brandmauer-Posten.exe\","
            "\"path\":\"C:\\\\BP\\\\Brandmauer-Posten.exe\",\"company\":\"\",\"desc\":\"\","
            "\"firstSeen\":\"2026-12-16T07:45:21Z\",\"lastSeen\":\"2026-12-16T07:45:21Z\","
            "\"scans\":1,\"hosts\":[],\"online\":false,\"new\":false,\"blocked\":false,"
            "\"system\":false,\"protected\":true,\"note\":\"Das ist dieses Programm selbst.\","
            "\"claimed\":\"\",\"unconfirmed\":false,\"serviceName\":false,"
            "\"writableFolder\":false},"
            "{\"key\":\"name:system\",\"name\":\"System.exe\",\"path\":\"\",\"company\":\"\","
            "\"desc\":\"\",\"firstSeen\":\"2026-12-17T08:45:21Z\","
            "\"lastSeen\":\"2026-12-17T08:45:21Z\",\"scans\":1,\"hosts\":[],\"online\":false,"
            "\"new\":false,\"blocked\":false,\"system\":true,\"protected\":true,"
            "\"note\":\"Systemprozess ohne Programmpfad \u2013 kann nicht gesperrt werden.\","
            "\"claimed\":\"\",\"unconfirmed\":true,\"serviceName\":false,"
            "\"writableFolder\":false}]");
  EXPECT_EQ(historyJson({}, {}, factsFor("")), "[]");
}

// The history's records carry the block policy's marks as a scan's do.
TEST(HistoryReplyTest, APathWithPercentCarriesItsRefusal) {
  HistorySnapshot s;
  s.now = kStart;
  HistoryApp a;
  a.Key = "c:\\100%\\a.exe";
  a.Name = "a.exe";
  a.Path = "C:\\100%\\a.exe";
  a.FirstSeen = a.LastSeen = kStart;
  a.Scans = 1;
  a.LastScan = 1;
  s.apps = {std::make_shared<HistoryApp>(a)};
  // A rule for the path exists, so "blocked" stays true next to the refusal: one tells what the
  // rules say now, the other that such a rule cannot be relied on. The refusal stands between
  // "note" and "claimed".
  EXPECT_EQ(
      historyJson(s, {{"TQ-Brandmauerposten - a.exe", "c:\\100%\\A.EXE", true}}, factsFor("")),
      "[{\"key\":\"c:\\\\100%\\\\a.exe\",\"name\":\"a.exe\",\"path\":\"C:\\\\100%\\\\a.exe\","
      "\"company\":\"\",\"desc\":\"\",\"firstSeen\":\"2026-12-17T08:45:21Z\","
      "\"lastSeen\":\"2026-12-17T08:45:21Z\",\"scans\":1,\"hosts\":[],\"online\":false,"
      "\"new\":true,\"blocked\":true,\"system\":false,\"protected\":false,\"note\":\"\","
      "\"blockRefusal\":\"Pfad mit % \u2013 die Windows-Firewall kann dieses Programm nicht "
      "zuverl\u00e4ssig sperren.\",\"claimed\":\"\",\"unconfirmed\":false,"
      "\"serviceName\":false,\"writableFolder\":false}]");
}

// The history shows the marks of today's policy, whatever an older scan
// stored: a service's name outside the system folders and a folder users can
// write to are marked and never hidden as Windows'.
TEST(HistoryReplyTest, ServiceNamesAndWritableFoldersAreMarkedAndShown) {
  ProgramFacts facts = factsFor("");
  // Only this one folder counts as writable by users. It is asked for in lower case and without a
  // backslash at the end, unlike the entries of systemFolders.
  facts.folderTrust = std::make_shared<FolderTrust>(
      [](const std::string& folder) { return folder == "c:\\windows\\temp"; });
  const struct {
    const char* path;
    bool system, isProtected, serviceName, writable;
  } cases[] = {
      {"C:\\Windows\\System32\\svchost.exe", true, true, false, false},
      {"C:\\Windows\\System32\\drivers\\svchost.exe", false, false, true, false},
      {"C:\\Users\\Gast\\Downloads\\SVCHOST.EXE", false, false, true, false},
      {"C:\\Windows\\Temp\\upd.exe", false, false, false, true},
      {"C:\\Windows\\Temp\\lsass.exe", false, false, true, true},
      // Named System, but with a path: a name any program can take.
      {"C:\\Tools\\System.exe", false, false, false, false},
  };
  for (const auto& c : cases) {
    HistorySnapshot s;
    s.now = kStart;
    HistoryApp a;
    a.Key = text::toLowerSimple(c.path);
    a.Path = c.path;
    // True for all the cases, so each "system" of false in the reply shows the handler overruling
    // the stored value.
    a.System = true;  // as a scan before the folders were asked saw it
    a.FirstSeen = a.LastSeen = kStart;
    a.Scans = 1;
    a.LastScan = 1;
    s.apps = {std::make_shared<HistoryApp>(a)};
    const std::string json = historyJson(s, {}, facts);
    // A search for the member's text is enough because the snapshot holds a single program, so a
    // match cannot come from another entry.
    const auto has = [&](const std::string& member) {
      return json.find(member) != std::string::npos;
    };
    EXPECT_TRUE(has(std::string("\"system\":") + (c.system ? "true" : "false"))) << json;
    EXPECT_TRUE(has(std::string("\"protected\":") + (c.isProtected ? "true" : "false"))) << json;
    EXPECT_TRUE(has(std::string("\"serviceName\":") + (c.serviceName ? "true" : "false"))) << json;
    EXPECT_TRUE(has(std::string("\"writableFolder\":") + (c.writable ? "true" : "false"))) << json;
  }
}

}  // namespace

}  // namespace core
