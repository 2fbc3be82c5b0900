// Seeing and blocking end to end: the scan reply from the simulated PC,
// blocking and unblocking through netsh, the refusals, and failures of
// PowerShell and netsh as the user reads them.
#include "os/process.h"
#include "tests/e2e/program.h"
#include "tests/support/netsh_text.h"
#include "text/json_writer.h"

namespace e2e {
namespace {

const std::string kTool = "C:\\Program Files\\Mein Werkzeug\\Jürgen's ä Tool.exe";
// Its rule: the file name without the apostrophe, and the first four bytes of
// the SHA-1 of the lower-cased path.
const std::string kToolRule = "TQ-Brandmauerposten - Jürgens ä Tool.exe (b52de27a)";
const std::string kToolJson = "C:\\\\Program Files\\\\Mein Werkzeug\\\\Jürgen's ä Tool.exe";

// svchost where Windows keeps it: on the simulated machine the system
// folder is written from SystemRoot, as the program reads it.
std::string svchostPath() {
#ifdef _WIN32
  return "C:\\Windows\\System32\\svchost.exe";
#else
  return os::getEnv("SystemRoot") + "\\System32\\svchost.exe";
#endif
}

core::rawConn row(std::string path, std::string name, std::string remote, int64_t port) {
  core::rawConn r;
  r.PID = processIdOf(path);
  r.Name = std::move(name);
  r.Path = std::move(path);
  r.Remote = std::move(remote);
  r.Port = port;
  return r;
}

class FirewallFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    m.state().setAdmin(true);
    m.state().setConnections(std::vector<core::rawConn>{
        row(kTool, "Tool", "203.0.113.5", 443),
        row(kTool, "Tool", "2001:db8::7", 443),
        row(kTool, "Tool", "192.168.1.10", 445),  // the LAN is not the internet
        row(svchostPath(), "svchost", "198.51.100.2", 443),
        row(m.program(), "Brandmauer-Posten", "198.51.100.3", 80),
        row("", "System", "198.51.100.4", 443),
    });
    run = std::make_unique<Instance>(m, std::vector<std::string>{"-nobrowser"});
    url = openPage(run->urlLine());
    ASSERT_FALSE(url.token.empty());
  }
  void TearDown() override {
    http(url.host, "GET", "/api/quit", url.token);
    run->exit(10s);
  }
  Reply post(const std::string& path, const std::string& body) {
    return http(url.host, "POST", path, url.token, body);
  }
  Reply get(const std::string& path) { return http(url.host, "GET", path, url.token); }
  size_t netshRuns() { return m.state().calls("netsh").size(); }

  Machine m;
  std::unique_ptr<Instance> run;
  Url url;
};

TEST_F(FirewallFlow, ScanBlockAndUnblockByPathAndByName) {
  Reply scan = get("/api/scan");
  ASSERT_EQ(scan.status, 200);
  EXPECT_TRUE(contains(scan.body, "\"path\":\"" + kToolJson + "\""));
  EXPECT_TRUE(contains(scan.body, "{\"remote\":\"2001:db8::7\",\"host\":\"\",\"port\":443}"));
  EXPECT_FALSE(contains(scan.body, "192.168.1.10"));

  const std::string body = "{\"path\":\"" + kToolJson + "\"}";
  EXPECT_EQ(post("/api/block", body).body, "{\"ok\":\"gesperrt\"}\n");
  auto rules = m.state().rules();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].name, kToolRule);
  EXPECT_EQ(rules[0].program, kTool);  // blanks, apostrophe and umlauts intact
  EXPECT_EQ(rules[0].dir, "out");
  EXPECT_EQ(rules[0].action, "block");
  EXPECT_TRUE(rules[0].enabled);

  // A second block finds the rule with one netsh run and changes nothing.
  size_t before = netshRuns();
  EXPECT_EQ(post("/api/block", body).status, 200);
  EXPECT_EQ(netshRuns(), before + 1);
  EXPECT_EQ(m.state().rules().size(), 1u);

  EXPECT_TRUE(contains(get("/api/scan").body, "\"blocked\":true"));
  EXPECT_TRUE(contains(get("/api/rules").body, "\"path\":\"" + kToolJson + "\",\"enabled\":true"));

  if (!questionsCanBeAsked()) {
    const Reply lift = post("/api/unblock", body);
    expectLiftRefusedWithoutWindow(lift, m.log(), kTool);
    EXPECT_EQ(m.state().rules().size(), 1u);
    EXPECT_TRUE(m.state().questions().empty());
    return;
  }
  EXPECT_EQ(post("/api/unblock", body).body, "{\"ok\":\"freigegeben\"}\n");
  EXPECT_TRUE(m.state().rules().empty());

  EXPECT_EQ(post("/api/block", body).status, 200);
  std::string byName;
  json::appendString(byName, kToolRule);
  EXPECT_EQ(post("/api/unblock", "{\"name\":" + byName + "}").status, 200);
  EXPECT_TRUE(m.state().rules().empty());
  EXPECT_EQ(get("/api/rules").body, "{\"rules\":[]}\n");

  const std::string log = m.log();
  EXPECT_TRUE(contains(log, " Sperre anlegen: " + kTool + "\n"));
  EXPECT_TRUE(contains(log, " Sperre angelegt: " + kTool + "\n"));
  EXPECT_TRUE(contains(log, " Sperre aufheben: " + kToolRule + "\n"));
}

// A block is lifted only on the answer in the program's own window: the
// simulated user's OK removes it, "Abbrechen" leaves it. Where no window can
// ask, nothing is lifted.
TEST_F(FirewallFlow, UnblockTakesEffectOnlyOnTheAnswerInTheProgramsWindow) {
  ASSERT_EQ(get("/api/scan").status, 200);
  const std::string body = "{\"path\":\"" + kToolJson + "\"}";
  ASSERT_EQ(post("/api/block", body).status, 200);
  if (!questionsCanBeAsked()) {
    const Reply lift = post("/api/unblock", body);
    expectLiftRefusedWithoutWindow(lift, m.log(), kTool);
    EXPECT_EQ(m.state().rules().size(), 1u);
    EXPECT_TRUE(m.state().questions().empty());
    return;
  }

  // OK first: a refusal would hold back every question for a while.
  EXPECT_EQ(post("/api/unblock", body).body, "{\"ok\":\"freigegeben\"}\n");
  EXPECT_TRUE(m.state().rules().empty());
  EXPECT_EQ(m.state().questions().size(), 1u);
  EXPECT_TRUE(contains(m.log(), " Freigabe im Fenster bestätigt: " + kTool + "\n"));

  ASSERT_EQ(post("/api/block", body).status, 200);
  m.state().setAnswer("cancel");
  Reply refused = post("/api/unblock", body);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body,
            "{\"error\":\"Nicht freigegeben: Die Frage im Fenster von Brandmauer-Posten wurde "
            "nicht mit OK beantwortet.\"}\n");
  ASSERT_EQ(m.state().rules().size(), 1u);
  EXPECT_TRUE(contains(m.log(), " Freigabe nicht bestätigt (abgelehnt): " + kTool + "\n"));
  auto questions = m.state().questions();
  ASSERT_EQ(questions.size(), 2u);
  EXPECT_EQ(questions[1].title, "Brandmauer-Posten: Sperre aufheben?");
  // The program by its base name and its full path.
  EXPECT_EQ(questions[1].text.rfind(
                "Die Sperre für „Jürgen's ä Tool.exe“ aufheben?\n\n" + kTool + "\n\n", 0),
            0u)
      << questions[1].text;
}

// A rule name holds only 32 bits of the path's hash: a rule of the same name
// for another program is no block of this one, and gets no second rule
// beside it. One for this program, in any letter case, is the block.
TEST_F(FirewallFlow, ARuleOfTheSameNameCountsOnlyForItsOwnProgram) {
  sim::FirewallRule namesake;
  namesake.name = kToolRule;
  namesake.program = "C:\\Spiele\\Anderes.exe";
  m.state().setRules({namesake});
  ASSERT_EQ(get("/api/scan").status, 200);
  const std::string body = "{\"path\":\"" + kToolJson + "\"}";
  const std::string refusal = "Die Regel „" + kToolRule +
                              "“ gibt es schon, laut Regelliste aber nicht für dieses Programm. "
                              "Es wurde keine zweite Regel angelegt.";
  Reply r = post("/api/block", body);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"error\":\"Sperren fehlgeschlagen: " + refusal + "\"}\n");
  auto rules = m.state().rules();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].program, namesake.program);
  EXPECT_TRUE(contains(m.log(), " Sperre FEHLGESCHLAGEN: " + refusal + "\n")) << m.log();
  EXPECT_FALSE(contains(m.log(), " Sperre angelegt: ")) << m.log();

  namesake.program = "c:\\program files\\mein werkzeug\\JÜRGEN'S Ä TOOL.EXE";
  m.state().setRules({namesake});
  EXPECT_EQ(post("/api/block", body).body, "{\"ok\":\"gesperrt\"}\n");
  EXPECT_EQ(m.state().rules().size(), 1u);
}

TEST_F(FirewallFlow, RefusalsLeaveTheFirewallAlone) {
  // Nothing can be blocked before a scan has listed it.
  EXPECT_EQ(post("/api/block", "{\"path\":\"" + kToolJson + "\"}").status, 400);
  ASSERT_EQ(get("/api/scan").status, 200);
  std::string self, service;
  json::appendString(self, m.program());
  json::appendString(service, svchostPath());
  struct Case {
    std::string body, error;
  } cases[] = {
      {"{\"path\":" + service + "}",
       "Wichtiger Windows-Dienst – eine Sperre würde Windows-Funktionen stören."},
      {"{\"path\":" + self + "}", "Das ist dieses Programm selbst."},
      {"{\"path\":\"c:\\\\program files\\\\mein werkzeug\\\\jürgen's ä tool.exe\"}",
       "Programm nicht in der aktuellen Liste – bitte neu aktualisieren."},
      {"{\"path\":\"C:\\\\x\\\"y.exe\"}",
       "Programm nicht in der aktuellen Liste – bitte neu aktualisieren."},
  };
  for (const auto& c : cases) {
    Reply r = post("/api/block", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, "{\"error\":\"" + c.error + "\"}\n") << c.body;
  }
  EXPECT_EQ(post("/api/unblock", "{\"name\":\"Fremde Regel\"}").body,
            "{\"error\":\"Ungültige Regel\"}\n");
  EXPECT_EQ(netshRuns(), 0u);
  EXPECT_TRUE(m.state().rules().empty());
}

TEST_F(FirewallFlow, FailuresOfPowerShellAndNetshReachTheUser) {
  sim::Fault scanFault;
  scanFault.exitCode = 1;
  scanFault.clixml = {"Zugriff verweigert <Get-NetTCPConnection>", "+ CategoryInfo"};
  m.state().setFault("scan", scanFault);
  Reply scan = get("/api/scan");
  EXPECT_EQ(scan.status, 500);
  EXPECT_EQ(scan.body,
            "{\"error\":\"Scan fehlgeschlagen: Zugriff verweigert "
            "\\u003cGet-NetTCPConnection\\u003e\"}\n");
  m.state().clearFault("scan");
  ASSERT_EQ(get("/api/scan").status, 200);

  // netsh's German messages, in the code page it writes, reach the reply and
  // the log with their umlauts.
  const std::string denied =
      "Der angeforderte Vorgang erfordert erhöhte Rechte (Als Administrator ausführen).";
  sim::Fault addFault;
  addFault.exitCode = 1;
  addFault.stdoutText = "Der angeforderte Vorgang\r\n  erfordert   " +
                        asNetshWrites("erh\x94hte Rechte (Als Administrator ausf\x81hren).",
                                      "erhöhte Rechte (Als Administrator ausführen).");
  m.state().setFault("add", addFault);
  Reply block = post("/api/block", "{\"path\":\"" + kToolJson + "\"}");
  EXPECT_EQ(block.status, 500);
  EXPECT_EQ(block.body,
            "{\"error\":\"Sperren fehlgeschlagen: netsh Fehler (Code 1): " + denied + "\"}\n");
  EXPECT_TRUE(contains(m.log(), " Sperre FEHLGESCHLAGEN: netsh Fehler (Code 1): " + denied + "\n"))
      << m.log();

  // Unblocking a program without a rule: netsh finds none.
  Reply unblock = post("/api/unblock", "{\"path\":\"C:\\\\nie\\\\gesperrt.exe\"}");
  if (!questionsCanBeAsked()) {
    expectLiftRefusedWithoutWindow(unblock, m.log(), "C:\\nie\\gesperrt.exe");
    return;
  }
  EXPECT_EQ(unblock.status, 500);
  EXPECT_TRUE(contains(unblock.body,
                       "Freigeben fehlgeschlagen: netsh Fehler (Code 1): No rules "
                       "match the specified criteria."))
      << unblock.body;

  sim::Fault deleteFault;
  deleteFault.exitCode = 1;
  deleteFault.stdoutText =
      asNetshWrites("Die Regel wurde nicht gel\x94scht.", "Die Regel wurde nicht gelöscht.");
  m.state().setFault("delete", deleteFault);
  unblock = post("/api/unblock", "{\"path\":\"C:\\\\nie\\\\gesperrt.exe\"}");
  EXPECT_EQ(unblock.status, 500);
  EXPECT_EQ(unblock.body,
            "{\"error\":\"Freigeben fehlgeschlagen: netsh Fehler (Code 1): Die Regel wurde nicht "
            "gelöscht.\"}\n");
  EXPECT_TRUE(contains(m.log(), "): netsh Fehler (Code 1): Die Regel wurde nicht gelöscht.\n"))
      << m.log();
}

}  // namespace
}  // namespace e2e
