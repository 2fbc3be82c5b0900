// The program from start to end against the simulator: the URL line, the
// elevation hand-over, the read-only mode, the command line, the app window
// and quitting.
#include <regex>

#include "os/files.h"
#include "os/trusted_folders.h"
#include "tests/e2e/program.h"
#include "tests/support/http_client.h"
#include "windows/window.h"

namespace e2e {
namespace {

TEST(StartupTest, AdministratorServesAndQuits) {
  Machine m;
  m.state().setAdmin(true);
  Instance run(m, {"-nobrowser"});
  const std::string line = run.urlLine();
  Url url = openPage(line);
  ASSERT_FALSE(url.token.empty()) << "URL line: " << line;
  EXPECT_NE(url.code, url.token);

  // The code was spent by the first page request: another client that read
  // the URL gets nothing for it; the cookie opens the page again.
  Reply spent = http(url.host, "GET", "/?t=" + url.code);
  EXPECT_EQ(spent.status, 403);
  EXPECT_EQ(spent.body, "Nicht autorisiert. Bitte das Programm neu starten.\n");
  ASSERT_FALSE(url.cookie.empty());
  Reply reload = httpWithCookie(url.host, "/?t=" + url.code, url.cookie);
  EXPECT_EQ(reload.status, 200);
  EXPECT_EQ(reload.contentType, "text/html; charset=utf-8");
  EXPECT_TRUE(contains(reload.body, "<meta name=\"x-token\" content=\"" + url.token + "\">"));
  EXPECT_EQ(http(url.host, "GET", "/api/ping", url.token).body, "{\"ok\":\"1\"}\n");
  std::string otherToken = url.token;
  otherToken[0] = otherToken[0] == '0' ? '1' : '0';
  EXPECT_EQ(http(url.host, "GET", "/api/ping", otherToken).status, 403);
  Reply scan = http(url.host, "GET", "/api/scan", url.token);
  EXPECT_EQ(scan.status, 200);
  EXPECT_EQ(scan.body.rfind("{\"admin\":true,\"apps\":[],\"time\":\"", 0), 0u) << scan.body;

  EXPECT_EQ(http(url.host, "POST", "/api/quit", url.token).body, "{\"ok\":\"bye\"}\n");
  auto end = run.exit(10s);
  ASSERT_TRUE(end.has_value()) << "the program did not end after quit";
  EXPECT_TRUE(end->exited);
  EXPECT_EQ(end->code, 0);
  // One line, one line feed, nothing else; no window was asked for.
  EXPECT_EQ(run.stdoutText(5s), line);
  EXPECT_TRUE(m.state().calls("rundll32").empty());
  EXPECT_TRUE(m.state().calls("browser").empty());
  const std::string log = m.log();
  EXPECT_TRUE(contains(log, " Start (elevated-Flag=false, Admin=true)\n")) << log;
  EXPECT_TRUE(contains(log, " Programm endet (0): Beenden-Knopf\n")) << log;
  EXPECT_FALSE(contains(log, url.token));
  EXPECT_FALSE(contains(log, url.code));
}

// Without an app browser the page goes to the default browser, whose cookies
// reach every program serving on 127.0.0.1: the code opens the page once and
// sets no cookie, and a reload asks for a restart.
TEST(StartupTest, ThePageInTheDefaultBrowserGetsNoSessionCookie) {
  Machine m;
  m.state().setAdmin(true);
  Instance run(m, {});
  const std::string line = run.urlLine();
  ASSERT_FALSE(parseUrlLine(line).code.empty()) << line;
  // Under Wine every process is elevated and finds no desktop user to start
  // rundll32 as; it says so in the log once it gave the URL up.
  ASSERT_TRUE(eventually(
      [&] {
        return !m.state().calls("rundll32").empty() || contains(m.log(), " Kein Fenster geöffnet");
      },
      20s))
      << m.log();
  http_client::Reply first =
      http_client::request(parseUrlLine(line).host, "GET", "/?t=" + parseUrlLine(line).code);
  EXPECT_EQ(first.status, 200);
  EXPECT_EQ(first.header("Set-Cookie"), "");
  Url url = parseUrlLine(line);
  Reply reload = httpWithCookie(url.host, "/?t=" + url.code, "sitzung=" + std::string(32, '0'));
  EXPECT_EQ(reload.status, 403);
  EXPECT_EQ(reload.body, "Nicht autorisiert. Bitte das Programm neu starten.\n");
  static const std::regex meta(R"re(<meta name="x-token" content="([0-9a-f]{32})">)re");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(first.body, found, meta));
  EXPECT_EQ(http(url.host, "POST", "/api/quit", found[1]).status, 200);
  EXPECT_TRUE(run.exit(10s).has_value());
}

TEST(StartupTest, AcceptedElevationHandsOverToTheCopy) {
  Machine m;
  m.state().setAdmin(false);
  m.state().setElevation(true);
  Instance first(m, {"-nobrowser"});
  auto end = first.exit(60s);
  ASSERT_TRUE(end.has_value()) << "the first process did not hand over";
  EXPECT_TRUE(end->exited);
  EXPECT_EQ(end->code, 0);
  EXPECT_EQ(first.stdoutText(5s), "");

  // The copy prints its URL (into the simulator's file) and serves as
  // administrator; -nobrowser did not reach it, so it asked for a window.
  Url url;
  ASSERT_TRUE(
      eventually([&] { return !(url = openPage(m.state().elevatedStdout())).token.empty(); }, 60s))
      << m.state().elevatedStdout();
  Reply scan = http(url.host, "GET", "/api/scan", url.token);
  EXPECT_EQ(scan.body.rfind("{\"admin\":true,", 0), 0u) << scan.body;
  if (os::runsElevated()) {
    // Wine: every process is elevated and there is no desktop whose rights
    // the copy could take, so it starts no default browser with its own; the
    // log says so once it has given up.
    ASSERT_TRUE(eventually([&] { return contains(m.log(), " Kein Fenster geöffnet"); }, 20s))
        << m.log();
    EXPECT_TRUE(m.state().launches("rundll32.exe").empty());
  } else {
    EXPECT_TRUE(eventually([&] { return !m.state().calls("rundll32").empty(); }, 10s));
  }
  EXPECT_EQ(http(url.host, "GET", "/api/quit", url.token).status, 200);
  EXPECT_TRUE(
      eventually([&] { return contains(m.log(), "Programm endet (0): Beenden-Knopf"); }, 10s));
  const std::string log = m.log();
  size_t a = log.find(" Start (elevated-Flag=false, Admin=false)\n");
  size_t b = log.find(" Start (elevated-Flag=true, Admin=true)\n");
  EXPECT_NE(a, std::string::npos) << log;
  EXPECT_NE(b, std::string::npos) << log;
  EXPECT_LT(a, b);
  // The relaunch named this very executable.
  auto ps = m.state().calls("powershell");
  bool relaunchSeen = false;
  for (const auto& call : ps) {
    if (!call.empty() && call[0] == "relaunch") {
      relaunchSeen = true;
      ASSERT_GE(call.size(), 2u);
      EXPECT_EQ(call[1], m.program());
    }
  }
  EXPECT_TRUE(relaunchSeen);
}

TEST(StartupTest, DeclinedElevationServesReadOnly) {
  Machine m;
  m.state().setAdmin(false);
  m.state().setElevation(false);
  Instance run(m, {"-nobrowser"});
  Url url = openPage(run.urlLine());
  ASSERT_FALSE(url.token.empty());
  EXPECT_EQ(http(url.host, "GET", "/api/scan", url.token).body.rfind("{\"admin\":false,", 0), 0u);
  Reply block = http(url.host, "POST", "/api/block", url.token, "{\"path\":\"C:\\\\x.exe\"}");
  EXPECT_EQ(block.status, 403);
  EXPECT_EQ(block.body,
            "{\"error\":\"Dafür sind Administratorrechte nötig. Bitte das Programm als "
            "Administrator starten.\"}\n");
  http(url.host, "GET", "/api/quit", url.token);
  auto end = run.exit(10s);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->code, 0);
  const std::string log = m.log();
  EXPECT_TRUE(contains(log, " Start (elevated-Flag=false, Admin=false)\n")) << log;
  EXPECT_FALSE(contains(log, "elevated-Flag=true")) << log;
}

TEST(StartupTest, CommandLineErrorsAndHelp) {
  Machine m;
  struct Case {
    std::vector<std::string> args;
    int64_t code;
  } cases[] = {{{"-bogus"}, 2}, {{"-nobrowser=vielleicht"}, 2}, {{"-h"}, 0}};
  for (const auto& c : cases) {
    Instance run(m, c.args);
    auto end = run.exit(30s);
    ASSERT_TRUE(end.has_value()) << c.args[0];
    EXPECT_EQ(end->code, c.code) << c.args[0];
    EXPECT_EQ(run.stdoutText(5s), "") << c.args[0];
    EXPECT_TRUE(contains(run.stderrText(5s), "Browser nicht öffnen")) << c.args[0];
  }
  EXPECT_EQ(m.log(), "");  // nothing is logged before the flags are good
}

TEST(StartupTest, ClosingTheAppWindowEndsTheProgram) {
  if (os::runsElevated()) {
    GTEST_SKIP() << "under Wine every process is elevated and has no desktop to start the "
                    "window as; AnElevatedProgramWithoutADesktopStartsNoBrowser shows that case";
  }
  Machine m;
  m.state().setAdmin(true);
  m.installEdge();
  Instance run(m, {});
  Url url = openPage(run.urlLine());
  ASSERT_FALSE(url.token.empty());
  ASSERT_TRUE(eventually([&] { return !m.state().calls("browser").empty(); }, 20s));
  auto started = std::chrono::steady_clock::now();
  const auto args = m.state().calls("browser").front();
  const std::string profile = os::joinPath(m.dataFolder(), "profil");
  // The flags themselves are checked beside openUI (window_test.cc).
  EXPECT_EQ(args, windows::appWindowArgs("http://" + url.host + "/?t=" + url.code, profile));
  // What any program of the user can read of the browser: its command line
  // and environment hold no token.
  const auto launches = m.state().launches("msedge.exe");
  ASSERT_EQ(launches.size(), 1u);
  for (const std::string& arg : args) EXPECT_FALSE(contains(arg, url.token)) << arg;
  for (const auto& [name, value] : launches[0].environment) {
    EXPECT_FALSE(contains(value, url.token)) << name;
  }
  EXPECT_TRUE(fs::is_directory(u8(profile)));
  EXPECT_TRUE(m.state().calls("rundll32").empty());
  // Closed more than 5 seconds after its start: the program ends with it.
  std::this_thread::sleep_until(started + 5500ms);
  m.state().closeWindow();
  auto end = run.exit(20s);
  ASSERT_TRUE(end.has_value());
  EXPECT_EQ(end->code, 0);
  EXPECT_TRUE(contains(m.log(),
                       " Programm endet (0): Anwendungsfenster (Edge/Chrome) wurde "
                       "geschlossen\n"))
      << m.log();
}

// An elevated copy without a desktop to start the window as starts no
// browser at all: not the user's, not the machine's, not the default one.
TEST(StartupTest, AnElevatedProgramWithoutADesktopStartsNoBrowser) {
  if (!os::runsElevated()) {
    GTEST_SKIP() << "only Windows (and Wine) runs programs with an elevated token";
  }
  Machine m;
  m.state().setAdmin(true);
  m.installEdgeForTheUser();
  m.installEdge();
  Instance run(m, {});
  const std::string line = run.urlLine();
  ASSERT_TRUE(eventually([&] { return contains(m.log(), " Kein Fenster geöffnet"); }, 20s))
      << m.log();
  Url url = openPage(line);
  ASSERT_FALSE(url.token.empty());
  EXPECT_TRUE(
      contains(m.log(), " Kein Fenster geöffnet, die Adresse steht in der Standardausgabe: "))
      << m.log();
  EXPECT_TRUE(m.state().launches("msedge.exe").empty());
  EXPECT_TRUE(m.state().launches("rundll32.exe").empty());
  EXPECT_EQ(http(url.host, "GET", "/api/quit", url.token).status, 200);
  EXPECT_TRUE(run.exit(10s).has_value());
  EXPECT_FALSE(contains(m.log(), url.code));
}

// A standard user who elevates with an administrator's password runs the
// copy as that other account: the copy's data folder and log are that
// account's, which the desktop user cannot write. The window runs as the
// desktop user, on a profile folder in that user's own LocalAppData, which
// the browser makes.
TEST(StartupTest, AnElevatedCopyOfAnotherAccountOpensItsWindowOnTheDesktopUsersProfile) {
  if (os::runsElevated()) {
    GTEST_SKIP() << "Wine has no desktop shell whose user the copy could take; "
                    "WithoutAWindowTheUserIsToldWhereToOpenThePage shows that case";
  }
  Machine m;
  m.state().setAdmin(false);
  m.state().setElevation(true);
  const fs::path kind = m.home() / "Kind";
  m.state().setDesktopUser("Kind", str(kind));
  m.installEdge();
  Instance first(m, {});
  auto end = first.exit(60s);
  ASSERT_TRUE(end.has_value()) << "the first process did not hand over";
  EXPECT_EQ(end->code, 0);

  Url url;
  ASSERT_TRUE(eventually(
      [&] { return !(url = parseUrlLine(m.state().elevatedStdout())).code.empty(); }, 60s))
      << m.state().elevatedStdout();
  ASSERT_TRUE(eventually([&] { return !m.state().calls("browser").empty(); }, 20s)) << m.log();
  const std::string profile = str(kind / "AppData" / "Local" / "Brandmauer-Posten" / "profil");
  EXPECT_EQ(m.state().calls("browser").front(),
            windows::appWindowArgs("http://" + url.host + "/?t=" + url.code, profile));
  // The browser ran as Kind and made the folder; the copy's own data folder
  // got none, and its log stays where it was.
  EXPECT_TRUE(eventually([&] { return fs::is_directory(u8(profile)); }, 10s));
  const auto launches = m.state().launches("msedge.exe");
  ASSERT_EQ(launches.size(), 1u);
  bool asKind = false;
  for (const auto& [name, value] : launches[0].environment) {
    if (name == "USERNAME") asKind = value == "Kind";
  }
  EXPECT_TRUE(asKind);
  EXPECT_FALSE(fs::exists(u8(m.dataFolder()) / "profil"));
  EXPECT_TRUE(contains(m.log(), " Start (elevated-Flag=true, Admin=true)\n")) << m.log();
  EXPECT_TRUE(m.state().notices().empty());

  url = openPage(m.state().elevatedStdout());
  ASSERT_FALSE(url.token.empty());
  EXPECT_EQ(http(url.host, "GET", "/api/quit", url.token).status, 200);
  EXPECT_TRUE(
      eventually([&] { return contains(m.log(), "Programm endet (0): Beenden-Knopf"); }, 10s));
}

// When no window can show the page, the user sees where to open it, not only
// the log: a notice of the program names the address. Under Wine the copy is
// elevated and finds no desktop shell; the simulated machine says the same.
TEST(StartupTest, WithoutAWindowTheUserIsToldWhereToOpenThePage) {
  Machine m;
  m.state().setAdmin(true);
  m.installEdge();
  if (!os::runsElevated()) {
    m.bed().setEnv("BMP_SIM_ELEVATED", "1");
    m.state().setNoDesktopShell();
  }
  Instance run(m, {});
  const std::string line = run.urlLine();
  const Url url = parseUrlLine(line);
  ASSERT_FALSE(url.code.empty()) << line;
  ASSERT_TRUE(eventually([&] { return !m.state().notices().empty(); }, 20s)) << m.log();
  const auto notices = m.state().notices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].title, "Brandmauer-Posten");
  EXPECT_TRUE(contains(notices[0].text, line.substr(0, line.size() - 1))) << notices[0].text;
  EXPECT_TRUE(
      contains(m.log(), " Kein Fenster geöffnet, die Adresse steht in der Standardausgabe: "))
      << m.log();
  EXPECT_FALSE(contains(m.log(), url.code));
  EXPECT_TRUE(m.state().launches("msedge.exe").empty());
  EXPECT_TRUE(m.state().launches("rundll32.exe").empty());
  // The address may go to any browser: it opens the page once, without a
  // session cookie.
  const http_client::Reply page = http_client::request(url.host, "GET", "/?t=" + url.code);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.header("Set-Cookie"), "");
  static const std::regex meta(R"re(<meta name="x-token" content="([0-9a-f]{32})">)re");
  std::smatch found;
  ASSERT_TRUE(std::regex_search(page.body, found, meta));
  EXPECT_EQ(http(url.host, "POST", "/api/quit", found[1]).status, 200);
  EXPECT_TRUE(run.exit(10s).has_value());
}

}  // namespace
}  // namespace e2e
