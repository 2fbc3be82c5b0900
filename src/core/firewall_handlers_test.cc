// Rules, block and unblock: every refusal in its order, the candidate list
// of an unblock, and what reaches the platform.
#include <algorithm>
#include <atomic>
#include <functional>
#include <future>

#include "core/rule_naming.h"
#include "core/server.h"
#include "os/process.h"
#include "tests/support/eventually.h"
#include "tests/support/manual_clock.h"
#include "tests/support/server_fixture.h"
#include "tests/support/temp_data_folder.h"

namespace core {

namespace {

const std::string kPath = "C:\\Programme\\Beispiel\\Beispiel.exe";
// The name that ruleName must give for kPath: base name, then eight hex digits from the path's
// hash. It is spelled out so that a change in the naming, which would leave existing rules
// unrecognised by their path's own name, fails the tests that expect it.
const std::string kRule = "TQ-Brandmauerposten - Beispiel.exe (9ab0974b)";

// Calls the firewall handlers of a real server on top of a fake platform, which records each call
// as a line of text and answers with the results a test sets. The server goes on using the
// fixture's platform, so a result changed after make applies to the next request, and the platform
// has to outlive the server.
class FirewallTest : public ::testing::Test {
 protected:
  // A server whose latest scan listed `listed`.
  std::shared_ptr<server> make(bool admin, std::vector<std::string> listed = {kPath}) {
    auto s = testServer(platform, quits, admin);
    // handleBlock accepts just paths from the latest scan or the history, so a scan has to run
    // before a block can succeed. This scan also lists the firewall rules once, which is why tests
    // that count listings take their starting number after make.
    scanPrograms(*s, platform, listed);
    // Empties the fake's connections again: a later scan finds no program unless the test sets
    // some itself.
    platform.scanResult = std::vector<rawConn>{};
    return s;
  }
  static http::Request post(const std::string& body, const std::string& method = "POST") {
    http::Request r;
    r.method = method;
    r.body = body;
    return r;
  }
  // Goes straight to the handler, so the replies compared are the handler's own, without routing
  // or any test that comes before it.
  static std::pair<int, std::string> block(server& s, const http::Request& r) {
    http::Response w = s.handleBlock(r);
    return {w.status(), w.body()};
  }
  static std::pair<int, std::string> unblock(server& s, const http::Request& r) {
    http::Response w = s.handleUnblock(r);
    return {w.status(), w.body()};
  }
  static std::pair<int, std::string> reply(const http::Response& w) {
    return {w.status(), w.body()};
  }
  static std::string err(const std::string& m) { return "{\"error\":\"" + m + "\"}\n"; }

  FakePlatform platform;
  QuitRecorder quits;
};

// The rows follow the order of the tests in handleBlock: method, body, rights, then the list of
// known programs. A broken body gives 400 even without administrator rights, and a good one gives
// 403. The method and the listed path are compared exactly, so "post" is refused, and so is the
// listed program written in lower case.
TEST_F(FirewallTest, BlockRefusalsInOrder) {
  auto admin = make(true);
  auto user = make(false);
  const std::string body =
      "{\"path\":" + std::string("\"C:\\\\Programme\\\\Beispiel\\\\Beispiel.exe\"}");
  struct Case {
    std::shared_ptr<server> s;
    http::Request r;
    int status;
    std::string reply;
  } cases[] = {
      {admin, post(body, "GET"), 405, err("POST erforderlich")},
      {admin, post(body, "post"), 405, err("POST erforderlich")},
      {user, post("{\"path\":"), 400, err("Ungültige Anfrage")},  // body before rights
      {admin, post(""), 400, err("Ungültige Anfrage")},
      {admin, post("[]"), 400, err("Ungültige Anfrage")},
      {admin, post("{\"path\":5}"), 400, err("Ungültige Anfrage")},
      {admin, post("{\"path\":\"\"}"), 400, err("Ungültige Anfrage")},
      {admin, post("null"), 400, err("Ungültige Anfrage")},
      {user, post(body), 403,
       err("Dafür sind Administratorrechte nötig. Bitte das Programm als Administrator "
           "starten.")},
      {admin, post("{\"path\":\"c:\\\\programme\\\\beispiel\\\\beispiel.exe\"}"), 400,
       err("Programm nicht in der aktuellen Liste – bitte neu aktualisieren.")},
  };
  for (auto& c : cases) {
    EXPECT_EQ(block(*c.s, c.r), std::make_pair(c.status, c.reply)) << c.r.body;
  }
  // Every refusal above has to happen before the platform is asked for a rule.
  EXPECT_TRUE(platform.callsStartingWith("addBlock").empty());
}

TEST_F(FirewallTest, BlockNamesTheRuleAndReportsFailures) {
  auto s = make(true);
  // Member names match without regard to case; what follows the first
  // value is ignored.
  http::Request r = post("{\"PATH\":\"C:\\\\Programme\\\\Beispiel\\\\Beispiel.exe\"} trailing {");
  EXPECT_EQ(block(*s, r), std::make_pair(200, std::string("{\"ok\":\"gesperrt\"}\n")));
  // The path reaches the platform just as the request wrote it, next to the name derived from it.
  EXPECT_EQ(platform.callsStartingWith("addBlock"),
            std::vector<std::string>{"addBlock " + kPath + " | " + kRule});

  platform.addResult = fail("netsh Fehler (Code 1): <nein>");
  EXPECT_EQ(block(*s, r), std::make_pair(500, err("Sperren fehlgeschlagen: netsh Fehler (Code 1): "
                                                  "\\u003cnein\\u003e")));
}

// addBlock found a rule of this path's name, which holds only 32 bits of the
// path's hash: it is this block only when the firewall's own listing says so.
TEST_F(FirewallTest, ARuleThatWasThereIsTheBlockOnlyWhenListedForThisPath) {
  const http::Request r = post("{\"path\":\"C:\\\\Programme\\\\Beispiel\\\\Beispiel.exe\"}");
  const auto done = std::make_pair(200, std::string("{\"ok\":\"gesperrt\"}\n"));
  const auto otherProgram =
      std::make_pair(500, err("Sperren fehlgeschlagen: Die Regel „" + kRule +
                              "“ gibt es schon, laut Regelliste aber nicht für dieses Programm. "
                              "Es wurde keine zweite Regel angelegt."));
  const struct {
    std::string what;
    // What the fake firewall lists when existingRuleBlocks looks the rule up. Name and path must
    // match within one rule: in the third row kRule belongs to another program and kPath to a
    // foreign rule, and together they do not count as this block.
    Result<std::vector<Rule>> listed;
    std::pair<int, std::string> reply;
  } cases[] = {
      {"listed for this path", std::vector<Rule>{{kRule, kPath, true}}, done},
      {"in other letter case, disabled",
       std::vector<Rule>{{kRule, "c:\\programme\\beispiel\\BEISPIEL.EXE", false}}, done},
      {"listed for another path",
       std::vector<Rule>{{kRule, "C:\\Anderes\\Beispiel.exe", true}, {"Fremde Regel", kPath, true}},
       otherProgram},
      {"not listed", std::vector<Rule>{}, otherProgram},
      {"the listing failed", fail("Zeitlimit"),
       std::make_pair(500, err("Sperren fehlgeschlagen: Die Regel „" + kRule +
                               "“ gibt es schon; ob sie dieses Programm sperrt, ließ sich nicht "
                               "prüfen (Zeitlimit)."))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = make(true);
    platform.addResult = BlockOutcome::existed;
    // Set after make, whose scan has already listed the rules. handleBlock marks the book stale
    // after addBlock, so the lookup that follows makes a new listing and sees this result instead
    // of the scan's.
    platform.rulesResult = c.listed;
    // The platform is shared by all rows and keeps its record of calls, so each row counts from
    // here.
    const size_t adds = platform.callsStartingWith("addBlock").size();
    EXPECT_EQ(block(*s, r), c.reply);
    EXPECT_EQ(platform.callsStartingWith("addBlock").size(), adds + 1);  // and no second one
  }
}

TEST_F(FirewallTest, BlockRefusesProtectedPrograms) {
  const std::string svchost = "C:\\Windows\\System32\\svchost.exe";
  // The server runs inside the test binary, so its own executable is the test binary.
  auto self = os::executablePath();
  ASSERT_TRUE(self.ok());
  // Both paths have to be listed: the test for protection comes after the one for known programs,
  // and an unlisted path would get the reply about the list instead.
  auto s = make(true, {svchost, self.value()});
  std::string svcBody = "{\"path\":\"C:\\\\Windows\\\\System32\\\\svchost.exe\"}";
  EXPECT_EQ(block(*s, post(svcBody)),
            std::make_pair(400, err("Wichtiger Windows-Dienst – eine Sperre würde "
                                    "Windows-Funktionen stören.")));
  std::string selfBody;
  // appendString writes the quotes and doubles the backslashes of a path that is not known
  // beforehand.
  json::appendString(selfBody, self.value());
  EXPECT_EQ(block(*s, post("{\"path\":" + selfBody + "}")),
            std::make_pair(400, err("Das ist dieses Programm selbst.")));
  EXPECT_TRUE(platform.callsStartingWith("addBlock").empty());
}

// A service's name outside the system folders protects nothing: any program
// of the user can take it.
TEST_F(FirewallTest, BlocksAServiceNameOutsideTheSystemFolders) {
  const std::string copy = "C:\\Users\\Gast\\Downloads\\SVCHOST.EXE";
  // Listed like any other program and outside the system folders, so the request runs through to
  // addBlock under the ordinary rule name.
  auto s = make(true, {copy});
  EXPECT_EQ(block(*s, post("{\"path\":\"C:\\\\Users\\\\Gast\\\\Downloads\\\\SVCHOST.EXE\"}")),
            std::make_pair(200, std::string("{\"ok\":\"gesperrt\"}\n")));
  EXPECT_EQ(platform.callsStartingWith("addBlock"),
            std::vector<std::string>{"addBlock " + copy + " | " + ruleName(copy)});
}

// A listed path that the firewall cannot take as written gets the reply its
// refusal in the netsh step gave, but never reaches the platform; the
// refusals before that step keep their order.
TEST_F(FirewallTest, BlockRefusesPathsTheFirewallCannotTakeWithTheSameReply) {
  // The temporary folder comes first so that the log opened next is the one logText reads.
  TempDataFolder data;
  TempDataFolder::openLog();
  const std::string percent = "C:\\Users\\u\\%SystemRoot%\\x.exe";
  const std::string quote = "C:\\a\"b.exe";
  const std::string service = "C:\\100%\\svchost.exe";
  // The admin's paths are listed, so they get as far as the firewall's own limits.
  // C:\nie%\gesehen.exe is left out on purpose: it holds a percent sign too, but the test for
  // known programs comes earlier and decides its reply.
  auto admin = make(true, {percent, quote, service});
  // Without rights the same listed path gives 403, because rights are tested before the percent
  // sign.
  auto user = make(false, {percent});
  const struct {
    std::shared_ptr<server> s;
    std::string json;
    int status;
    std::string reply;
  } cases[] = {
      {admin, "C:\\\\Users\\\\u\\\\%SystemRoot%\\\\x.exe", 500,
       err("Sperren fehlgeschlagen: Pfade mit % sperrt die Windows-Firewall nicht zuverlässig "
           "(sie liest %NAME% als Umgebungsvariable)")},
      {admin, "C:\\\\a\\\"b.exe", 500, err("Sperren fehlgeschlagen: ungültiger Pfad")},
      // Named like a service, but not where Windows keeps them.
      {admin, "C:\\\\100%\\\\svchost.exe", 500,
       err("Sperren fehlgeschlagen: Pfade mit % sperrt die Windows-Firewall nicht zuverlässig "
           "(sie liest %NAME% als Umgebungsvariable)")},
      {admin, "C:\\\\nie%\\\\gesehen.exe", 400,
       err("Programm nicht in der aktuellen Liste – bitte neu aktualisieren.")},
      {user, "C:\\\\Users\\\\u\\\\%SystemRoot%\\\\x.exe", 403,
       err("Dafür sind Administratorrechte nötig. Bitte das Programm als Administrator "
           "starten.")},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(block(*c.s, post("{\"path\":\"" + c.json + "\"}")), std::make_pair(c.status, c.reply))
        << c.json;
  }
  EXPECT_TRUE(platform.callsStartingWith("addBlock").empty());
  const std::string log = data.logText();
  // The refusal is logged with its path, while "Sperre anlegen", which the handler writes right
  // before addBlock, must be missing.
  EXPECT_NE(log.find("Sperre abgewiesen: " + percent), std::string::npos) << log;
  EXPECT_NE(log.find("Sperre abgewiesen: " + quote), std::string::npos) << log;
  EXPECT_EQ(log.find("Sperre anlegen"), std::string::npos) << log;
}

TEST_F(FirewallTest, BodyBeyondTheLimitIsRefusedButTrailingBytesAreNot) {
  auto s = make(true);
  http::Request big = post("{\"path\":\"" + std::string(http::kBodyKeep, 'a') + "\"}");
  // Cutting the body at kBodyKeep removes the end of the string and its closing quote, so no
  // complete JSON value is left and decoding fails.
  big.body.resize(http::kBodyKeep);
  big.bodyTruncated = true;
  EXPECT_EQ(block(*s, big).first, 400);
  http::Request padded = post("{\"path\":\"C:\\\\Programme\\\\Beispiel\\\\Beispiel.exe\"}" +
                              std::string(http::kBodyKeep, ' '));
  // Here the cut takes nothing but trailing spaces. The value is complete before them, so the
  // request succeeds although bodyTruncated is set.
  padded.body.resize(http::kBodyKeep);
  padded.bodyTruncated = true;
  EXPECT_EQ(block(*s, padded).first, 200);
}

// For a user without rights a broken body gives 400, but an empty object 403, so the body is read
// before the rights are tested. With rights, an empty object or null holds neither path nor name
// and fails as an invalid rule name. The last row carries a valid name beside its bad path and is
// still refused, because a path that is not empty decides the branch and the name is then ignored.
TEST_F(FirewallTest, UnblockRefusals) {
  auto admin = make(true);
  auto user = make(false);
  // Right prefix and harmless characters, so its length is what makes it invalid: 22 bytes of
  // prefix and 239 more.
  std::string longName = std::string(rulePrefix) + std::string(239, 'x');  // 261 bytes
  const size_t listingsBefore = platform.callsStartingWith("listRules").size();
  struct Case {
    std::shared_ptr<server> s;
    http::Request r;
    int status;
    std::string reply;
  } cases[] = {
      {admin, post("{}", "GET"), 405, err("POST erforderlich")},
      {user, post("nope"), 400, err("Ungültige Anfrage")},
      {admin, post("{\"name\":true}"), 400, err("Ungültige Anfrage")},
      {user, post("{}"), 403, err("Dafür sind Administratorrechte nötig.")},
      {admin, post("{}"), 400, err("Ungültige Regel")},
      {admin, post("null"), 400, err("Ungültige Regel")},
      {admin, post("{\"name\":\"Andere Regel\"}"), 400, err("Ungültige Regel")},
      {admin, post("{\"name\":\"tq-brandmauerposten - x\"}"), 400, err("Ungültige Regel")},
      {admin, post("{\"name\":\"" + longName + "\"}"), 400, err("Ungültige Regel")},
      // A path that would carry a line break or NUL into a rule name.
      {admin, post("{\"path\":\"C:\\\\a\\r.exe\"}"), 400, err("ungültiger Pfad")},
      {admin, post("{\"path\":\"C:\\\\a\\n.exe\"}"), 400, err("ungültiger Pfad")},
      {admin, post("{\"path\":\"C:\\\\a\\u0000.exe\",\"name\":\"" + kRule + "\"}"), 400,
       err("ungültiger Pfad")},
  };
  for (auto& c : cases) {
    EXPECT_EQ(unblock(*c.s, c.r), std::make_pair(c.status, c.reply)) << c.r.body;
  }
  EXPECT_TRUE(platform.callsStartingWith("removeRule").empty());
  // handleUnblock tests a path for line breaks and NUL before it starts the listing, so even those
  // rows cost no listing.
  EXPECT_EQ(platform.callsStartingWith("listRules").size(), listingsBefore);
}

TEST_F(FirewallTest, UnblockByPathRemovesListedRulesOfTheToolAndItsOwnName) {
  auto s = make(true);
  // The first rule is picked by its path, whose letter case does not matter, and its being
  // disabled does not spare it. The second has the right path, but its name lacks the " - " of the
  // prefix. The third belongs to another program.
  platform.rulesResult = std::vector<Rule>{
      {"TQ-Brandmauerposten - Alt.exe (00000000)", "c:\\PROGRAMME\\beispiel\\beispiel.exe", false},
      {"TQ-BrandmauerpostenFremd", kPath, true},  // listed, but not one of ours
      {"TQ-Brandmauerposten - Anderes.exe (11111111)", "C:\\anderes.exe", true},
  };
  http::Request r =
      post("{\"path\":\"" + std::string("C:\\\\Programme\\\\Beispiel\\\\Beispiel.exe") +
           "\",\"name\":\"ignoriert\"}");
  EXPECT_EQ(unblock(*s, r), std::make_pair(200, std::string("{\"ok\":\"freigegeben\"}\n")));
  // Listed rules come first, in their order. kRule follows although the listing does not hold it:
  // the name derived from the path is tried in any case, unless it is among the candidates
  // already.
  EXPECT_EQ(platform.callsStartingWith("removeRule"),
            (std::vector<std::string>{"removeRule TQ-Brandmauerposten - Alt.exe (00000000)",
                                      "removeRule " + kRule}));
}

TEST_F(FirewallTest, UnblockSucceedsWhenAnyCandidateWasRemoved) {
  auto s = make(true);
  // The scan in make found no rules and this listing fails, so the path's own name is the one
  // candidate. Its removal fails as well, nothing was removed, and the reply carries that error.
  platform.rulesResult = fail("listing broken");
  platform.removeResults[kRule] = fail("netsh Fehler (Code 1): No rules match.");
  http::Request r = post("{\"path\":\"C:\\\\Programme\\\\Beispiel\\\\Beispiel.exe\"}");
  // Without a listing only the rule's own name is tried.
  EXPECT_EQ(unblock(*s, r),
            std::make_pair(500, err("Freigeben fehlgeschlagen: netsh Fehler (Code 1): No rules "
                                    "match.")));

  // Now there are two candidates: the listed rule is removed, while kRule still fails. One success
  // is enough for 200.
  platform.rulesResult = std::vector<Rule>{{"TQ-Brandmauerposten - B (22222222)", kPath, true}};
  EXPECT_EQ(unblock(*s, r).first, 200);

  // By name, the name is all that is tried.
  http::Request byName = post("{\"Name\":\"TQ-Brandmauerposten - B (22222222)\",\"path\":null}");
  // A null path counts as empty, so the request takes the branch by name.
  EXPECT_EQ(unblock(*s, byName).first, 200);
  // By path, kRule would have been tried last. That the last removal is this name shows that no
  // derived name was added.
  EXPECT_EQ(platform.callsStartingWith("removeRule").back(),
            "removeRule TQ-Brandmauerposten - B (22222222)");
}

// Reading the rules needs no administrator rights, and handleRules does not look at the method, so
// GET, DELETE and POST are answered alike. Rule b before rule a shows that the firewall's order is
// kept and not sorted.
TEST_F(FirewallTest, RulesListsInOrderOrReportsTheErrorAsIs) {
  auto s = make(false);
  EXPECT_EQ(s->handleRules(post("", "GET")).body(), "{\"rules\":[]}\n");
  platform.rulesResult = std::vector<Rule>{{"TQ-Brandmauerposten - b", "", false},
                                           {"TQ-Brandmauerposten - a", "C:\\a.exe", true}};
  EXPECT_EQ(s->handleRules(post("", "DELETE")).body(),
            "{\"rules\":[{\"name\":\"TQ-Brandmauerposten - b\",\"path\":\"\",\"enabled\":false},"
            "{\"name\":\"TQ-Brandmauerposten - a\",\"path\":\"C:\\\\a.exe\",\"enabled\":true}]}"
            "\n");
  // Before the first good listing: the error as it is.
  FakePlatform failing;
  // A platform of its own with a server that has not scanned yet, so there is no good book to fall
  // back on. With the fixture's server the scan in make would already have listed successfully.
  failing.rulesResult = fail("Zeitüberschreitung bei PowerShell");
  auto first = testServer(failing, quits);
  EXPECT_EQ(reply(first->handleRules(post(""))),
            std::make_pair(500, err("Zeitüberschreitung bei PowerShell")));
}

// A failed listing never passes the last good one off as current in the
// rules reply; that one goes on marking the blocked programs of the scan and
// the history until a listing succeeds again.
TEST_F(FirewallTest, AFailedListingAnswersTheRulesWithItsErrorAndKeepsTheBlockedMarks) {
  platform.rulesResult = std::vector<Rule>{{kRule, kPath, true}};
  auto s = make(true);  // its scan listed kRule
  // make left the fake without connections. Without this row the scan would list no program, and
  // there would be no blocked mark to look for.
  platform.scanResult = connRows({kPath});
  ASSERT_EQ(s->handleRules(post("", "GET")).status(), 200);
  platform.rulesResult = fail("Zeitüberschreitung bei PowerShell <rules>");
  // The angle brackets in the error appear escaped in the reply, as the JSON writer puts them.
  const std::string failed = err("Zeitüberschreitung bei PowerShell \\u003crules\\u003e");
  struct Case {
    std::string what;
    http::Response (server::*handle)(const http::Request&);
    std::string query;
    int status;
  } cases[] = {
      {"rules", &server::handleRules, "", 500},
      // Within the minute, the automatic refresh takes the failed listing's
      // outcome.
      {"automatic rules", &server::handleRules, "auto=1", 500},
      // A refresh as the page sends it: the rules share the scan's listing.
      {"scan of a refresh", &server::handleScan, "refresh=p-1", 200},
      {"rules of that refresh", &server::handleRules, "refresh=p-1", 500},
      {"history", &server::handleHistory, "", 200},
  };
  // The order of the rows matters: the automatic request takes the outcome of the failed listing
  // in the row before it, and the rules with refresh=p-1 share the listing that the scan with the
  // same id made.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    http::Request r = post("", "GET");
    r.query = c.query;
    // Listings are counted per row: a request without a query makes one, and so does the scan with
    // its refresh id. The other two, auto=1 and the rules of that refresh, take the outcome that
    // is there already and make none.
    const size_t before = platform.callsStartingWith("listRules").size();
    const http::Response w = ((*s).*c.handle)(r);
    ASSERT_EQ(w.status(), c.status) << w.body();
    // Only the automatic refresh and the rules of the scan's refresh list
    // nothing themselves.
    EXPECT_EQ(platform.callsStartingWith("listRules").size(),
              before + (c.query.empty() || c.handle == &server::handleScan ? 1 : 0));
    if (c.handle == &server::handleRules) {
      EXPECT_EQ(w.body(), failed);
    } else {
      EXPECT_NE(w.body().find("\"blocked\":true"), std::string::npos) << w.body();
      // The only program at hand is kPath, and the last good book blocks it, so a single false
      // would mean that the failed listing had replaced that book.
      EXPECT_EQ(w.body().find("\"blocked\":false"), std::string::npos) << w.body();
    }
  }
  // The next good listing answers again, with what it found.
  platform.rulesResult = std::vector<Rule>{{kRule, kPath, false}};
  const std::string relisted =
      "{\"rules\":[{\"name\":\"" + kRule +
      "\",\"path\":\"C:\\\\Programme\\\\Beispiel\\\\Beispiel.exe\",\"enabled\":false}]}\n";
  EXPECT_EQ(reply(s->handleRules(post("", "GET"))), std::make_pair(200, relisted));
  http::Request automatic = post("", "GET");
  automatic.query = "auto=1";
  // The automatic refresh now takes the new good book, so the earlier failure no longer counts.
  EXPECT_EQ(reply(s->handleRules(automatic)), std::make_pair(200, relisted));
}

TEST_F(FirewallTest, EveryChangeOfTheFirewallOutdatesTheBook) {
  platform.rulesResult = std::vector<Rule>{{kRule, kPath, true}};
  // kPath is in the scan that make runs for each row, so the block rows get as far as addBlock,
  // where the book is marked stale whether or not a rule was made.
  const http::Request blockIt = post("{\"path\":\"C:\\\\Programme\\\\Beispiel\\\\Beispiel.exe\"}");
  struct Case {
    std::string what;
    std::function<http::Response(server&)> change;
  } cases[] = {
      {"block", [&](server& s) { return s.handleBlock(blockIt); }},
      {"failed block",
       [&](server& s) {
         platform.addResult = fail("netsh");
         return s.handleBlock(blockIt);
       }},
      {"unblock", [](server& s) { return s.handleUnblock(post("{\"name\":\"" + kRule + "\"}")); }},
      {"unblock-all", [](server& s) { return s.handleUnblockAll(post("")); }},
  };
  http::Request automatic;
  automatic.query = "auto=1";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto s = make(true);
    // An automatic request accepts a young book, so this one takes the listing of the scan. If the
    // change below left the book valid, the automatic requests after it would do the same and list
    // nothing.
    ASSERT_EQ(s->handleRules(automatic).status(), 200);  // the scan's book
    const size_t before = platform.callsStartingWith("listRules").size();
    (void)c.change(*s);
    // Taken after the change and apart from the number before it, because a lift of all rules
    // makes a listing of its own, which must not be mistaken for the one that the automatic
    // requests cause.
    const size_t afterChange = platform.callsStartingWith("listRules").size();
    for (auto handle : {&server::handleScan, &server::handleRules, &server::handleHistory}) {
      ASSERT_EQ(((*s).*handle)(automatic).status(), 200);
    }
    // One listing after the change serves all three automatic requests.
    EXPECT_EQ(platform.callsStartingWith("listRules").size(), afterChange + 1);
    EXPECT_LE(afterChange, before + 1);  // unblocking lists once itself
    // The failed block left an error as the fake's answer to addBlock, and the platform is shared
    // by all rows.
    platform.addResult = BlockOutcome::created;
  }
}

// The history's programs as the firewall handlers see them, and lifting every
// rule of the tool at once.
class FirewallHistoryTest : public FirewallTest {
 protected:
  // Can be called repeatedly on the same server: each scan replaces the latest list, while the
  // history keeps the programs of the earlier ones.
  void scan(const std::vector<std::string>& paths) { scanPrograms(*srv, platform, paths); }
  // Built once the base class's platform and quits exist, since a base is constructed before the
  // members of the class derived from it.
  std::shared_ptr<server> srv = testServer(platform, quits);
};

const std::string kOther = "C:\\Programme\\Anderes\\Anderes.exe";
// Handed in as a listed or requested name. No test expects ruleName to derive it from kOther.
const std::string kOtherRule = "TQ-Brandmauerposten - Anderes.exe (12345678)";

// handleBlock asks the history when the latest scan lacks the path, so kPath still gets its rule
// after the second scan. A path that no scan has shown is refused.
TEST_F(FirewallHistoryTest, BlockTakesAPathFromTheHistoryButNoOtherOne) {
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

// Being found in the history stands in for the latest scan and nothing more: the test for
// protection comes after both.
TEST_F(FirewallHistoryTest, BlockFromTheHistoryPassesTheProtectionTest) {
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
TEST_F(FirewallHistoryTest, BlockRefusesLineBreaksAndNulBeforeLogging) {
  TempDataFolder data;
  TempDataFolder::openLog();
  const struct {
    // The path as a scan delivers it, and the same kind of path as JSON text with its control
    // characters escaped. Written raw into the log, the first would continue on a line of its own
    // that reads like a real "Sperre angelegt" entry.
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
  // Not even a refusal is logged: handleBlock returns for an unwritable path before its first log
  // entry, so the word must be missing altogether.
  EXPECT_EQ(data.logText().find("Sperre"), std::string::npos) << data.logText();
}

TEST_F(FirewallHistoryTest, UnblockAllRemovesOnlyTheToolsOwnRules) {
  // Six entries leave two names. The foreign rule, the prefix in lower case and the prefix behind
  // an X are not valid names of the tool, and the second listing of kRule is dropped as a
  // duplicate. The disabled rule is lifted like the enabled one.
  platform.rulesResult = std::vector<Rule>{
      {kRule, kPath, true},
      {"Fremde Regel", kPath, true},
      {"tq-brandmauerposten - Beispiel.exe (9ab0974b)", kPath, true},  // other case: foreign
      {"X TQ-Brandmauerposten - Beispiel.exe", kPath, true},
      {kOtherRule, kOther, false},
      {kRule, kPath, true},  // the same rule listed again
  };
  EXPECT_EQ(reply(srv->handleUnblockAll(post(""))),
            std::make_pair(200, std::string("{\"ok\":\"2 Sperren aufgehoben\"}\n")));
  EXPECT_EQ(platform.callsStartingWith("removeRule"),
            (std::vector<std::string>{"removeRule " + kRule, "removeRule " + kOtherRule}));
}

TEST_F(FirewallHistoryTest, UnblockAllTriesEveryRuleAndCountsTheFailures) {
  const std::string kOwn3 = "TQ-Brandmauerposten - Drittes.exe (abcdef01)";
  platform.rulesResult = std::vector<Rule>{
      {kRule, kPath, true}, {kOtherRule, kOther, true}, {kOwn3, "C:\\D\\Drittes.exe", true}};
  // The first and the third removal fail. The reply must carry the first error, "Zugriff
  // verweigert", not the later one, and count 2 of 3.
  platform.removeResults[kRule] = fail("Zugriff verweigert");
  platform.removeResults[kOwn3] = fail("Regel gesperrt");
  EXPECT_EQ(reply(srv->handleUnblockAll(post(""))),
            std::make_pair(500, std::string("{\"error\":\"2 von 3 Sperren konnten nicht "
                                            "aufgehoben werden: Zugriff verweigert\"}\n")));
  // A failure does not end the loop: the rules behind it are tried as well.
  EXPECT_EQ(platform.callsStartingWith("removeRule").size(), 3u);
}

TEST_F(FirewallHistoryTest, UnblockAllRefusals) {
  QuitRecorder userQuits;
  // A platform of its own, so that the calls of the server without rights can be checked apart
  // from those of srv.
  FakePlatform userPlatform;
  auto user = testServer(userPlatform, userQuits, false);
  platform.rulesResult = std::vector<Rule>{{kRule, kPath, true}};
  EXPECT_EQ(reply(srv->handleUnblockAll(post("", "GET"))),
            std::make_pair(405, std::string("{\"error\":\"POST erforderlich\"}\n")));
  EXPECT_EQ(reply(user->handleUnblockAll(post(""))),
            std::make_pair(403, std::string("{\"error\":\"Dafür sind Administratorrechte "
                                            "nötig.\"}\n")));
  platform.rulesResult = fail("Auflisten fehlgeschlagen");
  EXPECT_EQ(reply(srv->handleUnblockAll(post(""))),
            std::make_pair(500, std::string("{\"error\":\"Auflisten fehlgeschlagen\"}\n")));
  // Nor after a good listing: its book is not what this request asked for.
  platform.rulesResult = std::vector<Rule>{{kRule, kPath, true}};
  // Gives the book a good set of rules first. The failed listing that follows leaves that set in
  // place, and handleUnblockAll must still refuse, as it looks at the failure and not just at
  // whether there are rules.
  ASSERT_EQ(srv->handleRules(post("", "GET")).status(), 200);
  platform.rulesResult = fail("Auflisten fehlgeschlagen");
  EXPECT_EQ(reply(srv->handleUnblockAll(post(""))),
            std::make_pair(500, std::string("{\"error\":\"Auflisten fehlgeschlagen\"}\n")));
  // With no name of the tool's own left there is nothing to lift: the reply is a success with the
  // number 0, not an error.
  platform.rulesResult = std::vector<Rule>{{"Fremde Regel", kPath, true}};
  EXPECT_EQ(reply(srv->handleUnblockAll(post(""))),
            std::make_pair(200, std::string("{\"ok\":\"0 Sperren aufgehoben\"}\n")));
  EXPECT_TRUE(platform.callsStartingWith("removeRule").empty());
  EXPECT_TRUE(userPlatform.callsStartingWith("removeRule").empty());
}

// A lift acts on what the firewall holds: also as the first request of a
// run, it waits for the start's listing and never lifts from the book kept
// from the last run, which the first load of the page takes at once.
TEST_F(FirewallHistoryTest, ALiftAsTheFirstRequestWaitsForTheListingNotTheKeptBook) {
  const struct {
    std::string what;
    std::function<http::Response(server&)> lift;
    std::vector<std::string> removed;
  } cases[] = {
      {"unblock-all",
       [](server& s) { return s.handleUnblockAll(post("")); },
       {"removeRule " + kOtherRule}},
      {"unblock by path",
       [](server& s) {
         return s.handleUnblock(post("{\"path\":\"C:\\\\Programme\\\\Beispiel\\\\Beispiel.exe\"}"));
       },
       {"removeRule " + kOtherRule, "removeRule " + kRule}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    FakePlatform fake;
    // What the firewall really holds in this run: a rule for kPath under another name than the one
    // kept from the last run. Which name gets removed therefore tells which book the lift went by.
    fake.rulesResult = std::vector<Rule>{{kOtherRule, kPath, true}};
    std::promise<void> end;
    std::shared_future<void> ended = end.get_future().share();
    // Holds every listing of the fake until end is set, so the start's listing is still running
    // when the lift arrives.
    fake.onListing = [ended] { ended.wait(); };
    auto s = testServer(fake, quits);
    // The book kept from the last run, with kRule in it. prefetch then begins the start's listing,
    // which stays stuck in onListing.
    s->ruleBook.startFrom({{kRule, kPath, true}});
    (void)s->ruleBook.prefetch();
    auto lifted = std::async(std::launch::async, [&] { return reply(c.lift(*s)); });
    // The listing ends once the lift asked the user (too early: it has not
    // seen the listing), or after a while.
    (void)eventually([&] { return !fake.callsStartingWith("confirmUnblock").empty(); },
                     std::chrono::milliseconds(300));
    // Has to come before lifted.get(): the lift waits for the listing, and the listing for this.
    end.set_value();
    EXPECT_EQ(lifted.get().first, 200);
    // For the lift of all rules kRule must be missing, since just the kept book names it. For the
    // lift by path kRule appears after the listed rule, but as the name derived from the path.
    EXPECT_EQ(fake.callsStartingWith("removeRule"), c.removed);
  }
}

// Lifting blocks: the user is asked in a window of the administrator copy
// itself, and only a "given" lifts anything.
class UnblockQuestionTest : public FirewallHistoryTest {
 protected:
  // Replaces the server made by the base class with one that takes its time from clock. No scan is
  // needed, because the unblock handlers do not ask whether a program is listed.
  void SetUp() override {
    platform.rulesResult = std::vector<Rule>{{kRule, kPath, true}, {kOtherRule, kOther, true}};
    srv = testServer(platform, quits, true, "127.0.0.1:1", clock);
  }
  // The pause after a refused question runs on this clock.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::pair<int, std::string> unblockPath() {
    return reply(
        srv->handleUnblock(post("{\"path\":\"C:\\\\Programme\\\\Beispiel\\\\Beispiel.exe\"}")));
  }
  std::pair<int, std::string> unblockName() {
    return reply(srv->handleUnblock(post("{\"name\":\"" + kOtherRule + "\"}")));
  }
  std::pair<int, std::string> unblockAll() { return reply(srv->handleUnblockAll(post(""))); }
  // The text of questionPause for the given seconds, with the singular for 1.
  static std::string paused(int seconds) {
    return err(
        "Nicht freigegeben: Eben wurde eine Frage im Fenster von Brandmauer-Posten abgelehnt oder "
        "nicht beantwortet. Damit kein anderes Programm Fragen nachschieben kann, fragt "
        "Brandmauer-Posten erst in " +
        std::to_string(seconds) + (seconds == 1 ? " Sekunde" : " Sekunden") + " wieder.");
  }
  static std::string notConfirmed() {
    return err(
        "Nicht freigegeben: Die Frage im Fenster von Brandmauer-Posten wurde nicht mit OK "
        "beantwortet.");
  }
};

// Three lifts in a row each get their question, because agreement starts no pause. A question
// fills just the field that fits its lift: the path, the rule's name, or the number of rules.
TEST_F(UnblockQuestionTest, EachLiftAsksAboutWhatItRemovesAndNothingElseAsks) {
  EXPECT_EQ(unblockPath(), std::make_pair(200, std::string("{\"ok\":\"freigegeben\"}\n")));
  EXPECT_EQ(unblockName(), std::make_pair(200, std::string("{\"ok\":\"freigegeben\"}\n")));
  EXPECT_EQ(unblockAll(), std::make_pair(200, std::string("{\"ok\":\"2 Sperren aufgehoben\"}\n")));
  ASSERT_EQ(platform.questions.size(), 3u);
  EXPECT_EQ(platform.questions[0].path, kPath);
  EXPECT_EQ(platform.questions[0].rule, "");
  EXPECT_EQ(platform.questions[1].path, "");
  EXPECT_EQ(platform.questions[1].rule, kOtherRule);
  EXPECT_EQ(platform.questions[2].count, 2u);
  // Each question came before the removals it allowed.
  std::vector<std::string> order;
  // Keeps questions and removals and drops the listings between them, so that the order of these
  // two can be compared.
  for (const std::string& c : platform.calls) {
    if (c == "confirmUnblock" || c.rfind("removeRule", 0) == 0) order.push_back(c);
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"confirmUnblock", "removeRule " + kRule, "confirmUnblock",
                                      "removeRule " + kOtherRule, "confirmUnblock",
                                      "removeRule " + kRule, "removeRule " + kOtherRule}));
  // A refused request, or nothing to lift, asks nothing.
  QuitRecorder userQuits;
  FakePlatform userPlatform;
  auto user = testServer(userPlatform, userQuits, false);
  EXPECT_EQ(reply(user->handleUnblock(post("{\"path\":\"C:\\\\a.exe\"}"))).first, 403);
  EXPECT_EQ(reply(user->handleUnblockAll(post(""))).first, 403);
  // The name and the path are tested before the question, so a request that cannot succeed opens
  // no window.
  EXPECT_EQ(reply(srv->handleUnblock(post("{\"name\":\"Fremde Regel\"}"))).first, 400);
  EXPECT_EQ(reply(srv->handleUnblock(post("{\"path\":\"C:\\\\a\\n.exe\"}"))).first, 400);
  platform.rulesResult = std::vector<Rule>{{"Fremde Regel", kPath, true}};
  EXPECT_EQ(unblockAll(), std::make_pair(200, std::string("{\"ok\":\"0 Sperren aufgehoben\"}\n")));
  // Still the three questions of the successful lifts.
  EXPECT_EQ(platform.questions.size(), 3u);
  EXPECT_TRUE(userPlatform.questions.empty());
}

TEST_F(UnblockQuestionTest, WithoutConsentNothingIsRemovedAndOneLineIsLogged) {
  TempDataFolder data;
  TempDataFolder::openLog();
  const struct {
    Result<Consent> answer;
    std::string line;
  } cases[] = {
      {Consent::refused, "Freigabe nicht bestätigt (abgelehnt): "},
      {Consent::unanswered, "Freigabe nicht bestätigt (nicht beantwortet): "},
      {fail("Kein Desktop"), "Freigabe nicht bestätigt (kein Fenster: Kein Desktop): "},
  };
  size_t lines = 0;
  for (const auto& c : cases) {
    platform.consent = c.answer;
    EXPECT_EQ(unblockPath(), std::make_pair(403, notConfirmed())) << c.line;
    // A refused or unanswered question starts the pause. Without moving the clock past it, the
    // next lift would be turned away with another text and without a question.
    clock->advance(kQuestionPause);
    EXPECT_EQ(unblockName(), std::make_pair(403, notConfirmed())) << c.line;
    clock->advance(kQuestionPause);
    EXPECT_EQ(unblockAll(), std::make_pair(403, notConfirmed())) << c.line;
    clock->advance(kQuestionPause);
    const std::string log = data.logText();
    // The subjects under which the three lifts are logged: the path, the rule's name, and the
    // number of rules.
    for (const std::string& what : {kPath, kOtherRule, std::string("alle 2 Sperren")}) {
      EXPECT_NE(log.find(" " + c.line + what + "\n"), std::string::npos) << log;
    }
    // One line per refusal, nothing else.
    lines += 3;
    // The log grows over the rows, so the expected number of lines does too: 3, 6, then 9. A lift
    // refused at the question must not log a removal either.
    EXPECT_EQ(size_t(std::count(log.begin(), log.end(), '\n')), lines) << log;
  }
  EXPECT_TRUE(platform.callsStartingWith("removeRule").empty());
  EXPECT_EQ(platform.questions.size(), 9u);
}

// While one window waits for its answer, another lift is refused at once:
// one window at a time.
TEST_F(UnblockQuestionTest, OneQuestionAtATime) {
  // asked tells the test that the window is open, and answer lets the window close. Together they
  // hold the first lift inside its question while the others are tried.
  std::promise<void> asked, answer;
  std::shared_future<void> answered = answer.get_future().share();
  std::atomic<int> questions{0};
  platform.onQuestion = [&] {
    // Just the first question waits. A later one must pass straight through, as setting the
    // promise a second time would throw.
    if (questions++ == 0) {
      asked.set_value();
      answered.wait();
    }
  };
  auto first = std::async(std::launch::async, [&] { return unblockPath(); });
  if (asked.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    // The future from std::async waits in its destructor for its thread, so the answer has to be
    // given before FAIL leaves the test, or a question that came late would hang it.
    answer.set_value();
    FAIL() << "the first lift asked nothing";
  }
  // The refusal names the question that waits, for the page of the user
  // whose request it kept out.
  const std::string waiting =
      "Sperre für „Beispiel.exe“ aufheben (C:\\\\Programme\\\\Beispiel\\\\Beispiel.exe)";
  const std::string open =
      "{\"error\":\"Nicht freigegeben: Im Fenster von Brandmauer-Posten wartet schon eine andere "
      "Frage: " +
      waiting +
      ". Wenn du sie nicht selbst gestellt hast, dort „Abbrechen“ wählen und danach hier noch "
      "einmal versuchen.\",\"waiting\":\"" +
      waiting + "\"}\n";
  EXPECT_EQ(unblockName(), std::make_pair(403, open));
  EXPECT_EQ(unblockAll(), std::make_pair(403, open));
  EXPECT_TRUE(platform.callsStartingWith("removeRule").empty());
  answer.set_value();
  // Waits until the first lift is done, which includes leaving the gate. Before that the next lift
  // could still meet the open question.
  EXPECT_EQ(first.get().first, 200);
  // Once answered, the next lift is asked again.
  EXPECT_EQ(unblockName().first, 200);
  // Two, not four: the two lifts that were turned away in between opened no window.
  EXPECT_EQ(questions.load(), 2);
}

// What the waiting question asks, in the refusal of the request it kept out.
TEST_F(UnblockQuestionTest, TheRefusalNamesEachKindOfWaitingQuestion) {
  const struct {
    // The lift whose question stays open. The request it keeps out is unblockPath in both rows, so
    // the summary in the reply can come just from the waiting question.
    std::function<std::pair<int, std::string>()> first;
    std::string waiting;
  } cases[] = {
      {[&] { return unblockName(); }, "Sperre „" + kOtherRule + "“ aufheben"},
      {[&] { return unblockAll(); }, "alle 2 Sperren aufheben"},
  };
  for (const auto& c : cases) {
    std::promise<void> asked, answer;
    std::shared_future<void> answered = answer.get_future().share();
    std::atomic<bool> first{true};
    platform.onQuestion = [&] {
      // exchange returns true to one caller alone, so one question sets the promise and waits.
      if (first.exchange(false)) {
        asked.set_value();
        answered.wait();
      }
    };
    auto open = std::async(std::launch::async, c.first);
    if (asked.get_future().wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
      answer.set_value();
      FAIL() << c.waiting << ": the first lift asked nothing";
    }
    const auto [status, body] = unblockPath();
    EXPECT_EQ(status, 403) << c.waiting;
    EXPECT_NE(body.find("wartet schon eine andere Frage: " + c.waiting + ". "), std::string::npos)
        << body;
    EXPECT_NE(body.find(",\"waiting\":\"" + c.waiting + "\"}"), std::string::npos) << body;
    answer.set_value();
    EXPECT_EQ(open.get().first, 200) << c.waiting;
    // The callback refers to the promises and the flag of this pass of the loop, which end with
    // it, so it must be gone before the next question.
    platform.onQuestion = nullptr;
  }
}

// After a question refused or left unanswered, no question is asked for
// kQuestionPause: every lift meanwhile is refused with the reason and one
// log line, and asks nothing. Agreement and a failed window start no pause.
TEST_F(UnblockQuestionTest, ARefusedQuestionPausesTheNextOnes) {
  TempDataFolder data;
  TempDataFolder::openLog();
  const struct {
    Result<Consent> answer;
    bool pauses;
  } cases[] = {
      {Consent::refused, true},
      {Consent::unanswered, true},
      {Consent::given, false},
      {fail("Kein Desktop"), false},
  };
  for (const auto& c : cases) {
    platform.consent = c.answer;
    const size_t asked = platform.questions.size();
    // The status is not compared, because it differs by row: 200 for agreement, otherwise 403. It
    // is shown if the next check fails.
    const int first = unblockName().first;
    // From here on the user would agree, so a lift that is refused now is refused by the pause.
    platform.consent = Consent::given;
    if (!c.pauses) {
      EXPECT_EQ(unblockName().first, 200) << first;
      EXPECT_EQ(platform.questions.size(), asked + 2);
      continue;
    }
    // No time has passed on the manual clock, so the full ten seconds are left.
    EXPECT_EQ(unblockPath(), std::make_pair(403, paused(10)));
    // Leaves 999 milliseconds, which the reply must round up to one second: rounded down, it would
    // speak of 0 seconds while still refusing.
    clock->advance(std::chrono::milliseconds(9001));
    EXPECT_EQ(unblockAll(), std::make_pair(403, paused(1)));
    EXPECT_EQ(platform.questions.size(), asked + 1);
    const std::string log = data.logText();
    for (const std::string& what : {kPath, std::string("alle 2 Sperren")}) {
      EXPECT_NE(
          log.find(" Freigabe abgewiesen, Pause nach einer abgelehnten Frage: " + what + "\n"),
          std::string::npos)
          << log;
    }
    // Brings the time since the refusal to exactly 10000 milliseconds. The pause is over at that
    // point, and the lifts turned away meanwhile have not prolonged it.
    clock->advance(std::chrono::milliseconds(999));
    EXPECT_EQ(unblockName().first, 200);
    EXPECT_EQ(platform.questions.size(), asked + 2);
  }
  EXPECT_EQ(platform.callsStartingWith("removeRule"),
            std::vector<std::string>(5, "removeRule " + kOtherRule));
}

}  // namespace

}  // namespace core
