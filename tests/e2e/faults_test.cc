// What the user sees when the machine misbehaves, and that nothing is lost:
// PowerShell printing garbage or floods, netsh missing, an unwritable log
// folder, racing block and unblock requests, a program killed mid-block.
#include <algorithm>
#include <filesystem>
#include <fstream>

#include "core/rule_naming.h"
#include "os/files.h"
#include "tests/e2e/program.h"
#include "text/json_writer.h"

namespace e2e {
namespace {

const std::string kApp = "C:\\Spiele\\Spiel.exe";
const std::string kAppJson = "{\"path\":\"C:\\\\Spiele\\\\Spiel.exe\"}";

core::rawConn gameRow() {
  core::rawConn r;
  r.PID = 7;
  r.Name = "Spiel";
  r.Path = kApp;
  r.Remote = "203.0.113.9";
  r.Port = 443;
  return r;
}

struct Served {
  std::unique_ptr<Instance> run;
  Url url;
  Reply get(const std::string& path) const { return http(url.host, "GET", path, url.token); }
  Reply post(const std::string& path, const std::string& body) const {
    return http(url.host, "POST", path, url.token, body);
  }
  void quit() const { get("/api/quit"); }
};

Served serve(const Machine& m) {
  Served s;
  s.run = std::make_unique<Instance>(m, std::vector<std::string>{"-nobrowser"});
  s.url = openPage(s.run->urlLine());
  EXPECT_FALSE(s.url.token.empty());
  return s;
}

bool startsWith(const std::string& text, const std::string& head) {
  return text.rfind(head, 0) == 0;
}

TEST(FaultsTest, GarbageAndFloodsFromPowerShell) {
  Machine m;
  m.state().setAdmin(true);
  Served s = serve(m);
  sim::Fault garbage;
  garbage.stdoutText = "WARNUNG: kein JSON {";
  m.state().setFault("scan", garbage);
  Reply r = s.get("/api/scan");
  EXPECT_EQ(r.status, 500);
  EXPECT_TRUE(startsWith(r.body, "{\"error\":\"Scan fehlgeschlagen: ")) << r.body;

  // A flood on standard error with a failing exit: one cut line reaches the page.
  sim::Fault flood;
  flood.exitCode = 1;
  flood.clixml = {std::string(5 << 20, 'x')};
  m.state().setFault("scan", flood);
  r = s.get("/api/scan");
  EXPECT_EQ(r.status, 500);
  EXPECT_LT(r.body.size(), 400u);
  EXPECT_TRUE(r.body.find(" …\"}") != std::string::npos) << r.body.substr(0, 80);

  // A flood of valid rows on standard output is simply a big machine.
  std::vector<core::rawConn> rows(20000, gameRow());
  for (size_t i = 0; i < rows.size(); ++i) rows[i].Port = static_cast<int64_t>(i);
  m.state().clearFault("scan");
  m.state().setConnections(rows);
  r = s.get("/api/scan");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(std::count(r.body.begin(), r.body.end(), '{'), 1 + 1 + 60);  // reply, app, 60 conns
  s.quit();
}

TEST(FaultsTest, MissingNetshIsReportedNotHidden) {
  if (os::pathSeparator() == '\\') {
    GTEST_SKIP() << "the system folder is Windows' own, and netsh is in it";
  }
  Machine m;
  m.state().setAdmin(true);
  m.state().setConnections(std::vector<core::rawConn>{gameRow()});
  // A system folder with PowerShell and rundll32 but without netsh.
  const fs::path windows = m.home() / "ohne-netsh";
  const fs::path system = u8(m.bed().systemFolder());
  fs::create_directories(windows / "System32");
  fs::create_directory_symlink(system / "WindowsPowerShell",
                               windows / "System32" / "WindowsPowerShell");
  fs::create_symlink(system / "rundll32.exe", windows / "System32" / "rundll32.exe");
  m.bed().setEnv("SystemRoot", str(windows));
  Served s = serve(m);
  ASSERT_EQ(s.get("/api/scan").status, 200);
  Reply r = s.post("/api/block", kAppJson);
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "{\"error\":\"Sperren fehlgeschlagen: netsh Fehler (Code -1): \"}\n");
  s.quit();
}

TEST(FaultsTest, UnwritableDataFolderDoesNotStopTheProgram) {
  Machine m;
  m.state().setAdmin(true);
  // A file where the data folder should be: neither folder nor log can exist.
  std::ofstream(u8(m.dataFolder())) << "kein Ordner";
  Served s = serve(m);
  EXPECT_EQ(s.get("/api/ping").status, 200);
  s.quit();
  auto end = s.run->exit(10s);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->code, 0);
  // The entries went to standard error instead.
  EXPECT_NE(s.run->stderrText(5s).find("Programm endet (0): Beenden-Knopf"), std::string::npos);
}

TEST(FaultsTest, RacingBlockAndUnblockLeaveOneConsistentFirewall) {
  Machine m;
  m.state().setAdmin(true);
  m.state().setConnections(std::vector<core::rawConn>{gameRow()});
  Served s = serve(m);
  ASSERT_EQ(s.get("/api/scan").status, 200);
  if (!questionsCanBeAsked()) {
    ASSERT_EQ(s.post("/api/block", kAppJson).status, 200);
    const Reply lift = s.post("/api/unblock", kAppJson);
    expectLiftRefusedWithoutWindow(lift, m.log(), kApp);
    EXPECT_EQ(m.state().rules().size(), 1u);
    s.quit();
    return;
  }
  for (int round = 0; round < 3; ++round) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
      threads.emplace_back(
          [&, i] { i % 2 ? s.post("/api/unblock", kAppJson) : s.post("/api/block", kAppJson); });
    }
    for (auto& t : threads) t.join();
    // Whatever order they ran in: at most one rule, and one unblock clears it.
    EXPECT_LE(m.state().rules().size(), 1u);
    s.post("/api/unblock", kAppJson);
    EXPECT_TRUE(m.state().rules().empty());
  }
  s.quit();
}

TEST(FaultsTest, RuleOfAProgramKilledMidBlockIsFoundAndRemovedNextRun) {
  Machine m;
  m.state().setAdmin(true);
  m.state().setConnections(std::vector<core::rawConn>{gameRow()});
  {
    Served s = serve(m);
    ASSERT_EQ(s.get("/api/scan").status, 200);
    // netsh's show is slow: the program is killed after the add made the
    // rule, while it is still verifying it.
    sim::Fault slowShow;
    slowShow.delayMs = 1500;
    m.state().setFault("show", slowShow);
    Reply blocked;
    std::thread block([&] { blocked = s.post("/api/block", kAppJson); });
    EXPECT_TRUE(eventually([&] { return !m.state().rules().empty(); }, 30s));
    s.run.reset();  // killed mid-block
    block.join();
    // The kill came between the rule's making and the block's end.
    EXPECT_NE(blocked.status, 200) << blocked.body;
    EXPECT_TRUE(contains(m.log(), " Sperre anlegen: " + kApp + "\n")) << m.log();
    EXPECT_FALSE(contains(m.log(), " Sperre angelegt: ")) << m.log();
  }
  m.state().clearFault("show");
  Served next = serve(m);
  Reply rules = next.get("/api/rules");
  std::string name;
  json::appendString(name, core::ruleName(kApp));
  EXPECT_NE(rules.body.find("{\"name\":" + name), std::string::npos) << rules.body;
  if (!questionsCanBeAsked()) {
    const Reply lift = next.post("/api/unblock", kAppJson);
    expectLiftRefusedWithoutWindow(lift, m.log(), kApp);
    EXPECT_EQ(m.state().rules().size(), 1u);
    next.quit();
    return;
  }
  EXPECT_EQ(next.post("/api/unblock", kAppJson).status, 200);
  EXPECT_TRUE(m.state().rules().empty());
  next.quit();
}

}  // namespace
}  // namespace e2e
