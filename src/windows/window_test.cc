#include "windows/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>

#include "core/log.h"
#include "os/child.h"
#include "os/files.h"
#include "os/trusted_folders.h"
#include "tests/support/manual_clock.h"
#include "tests/support/quit_recorder.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/temp_data_folder.h"

namespace windows {
namespace {

using namespace std::chrono_literals;

const std::vector<QuitRecorder::Call> kClosed = {
    {0, "Anwendungsfenster (Edge/Chrome) wurde geschlossen"}};

// Window options on a manual clock, with the watcher's looks at the
// profile's lock file counted by what they found. Shared with the watcher
// task, which may outlive the test's scope.
struct Watch {
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<std::atomic<int>> sawLock = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<std::atomic<int>> sawNone = std::make_shared<std::atomic<int>>(0);

  WindowOptions options(std::chrono::milliseconds minLifetime,
                        std::chrono::milliseconds lockWait = 10s) const {
    WindowOptions o;
    o.minLifetime = minLifetime;
    o.lockWait = lockWait;
    o.clock = clock;
    o.lockExists = [sawLock = sawLock, sawNone = sawNone](const std::string& path) {
      const bool exists = os::fileExists(path);
      ++*(exists ? sawLock : sawNone);
      return exists;
    };
    return o;
  }
};

// Stands for an elevated process, with or without a desktop whose rights it
// can take. Records how each program was asked to start; a start as the
// desktop user, where possible, runs the program as the system would.
// Stands for a process without administrator rights, wherever the tests run
// (under Wine every process is elevated).
class PlainLauncher : public Launcher {
 public:
  bool elevated() override { return false; }
};

class ElevatedLauncher : public Launcher {
 public:
  explicit ElevatedLauncher(bool desktop) : desktop_(desktop) {}
  bool elevated() override { return true; }
  Result<std::unique_ptr<os::Process>> start(const std::string& program,
                                             const std::vector<std::string>& args,
                                             const os::SpawnOptions& options) override {
    record("eigene Rechte", program);
    return Launcher::start(program, args, options);
  }
  Result<std::unique_ptr<os::Process>> startAsDesktopUser(
      const std::string& program, const std::vector<std::string>& args,
      const os::SpawnOptions& options) override {
    record("Desktop", program);
    if (!desktop_) return fail("kein Desktop");
    return Launcher::start(program, args, options);
  }
  std::vector<std::pair<std::string, std::string>> starts() {
    std::lock_guard<std::mutex> lock(mu_);
    return starts_;
  }

 private:
  void record(const std::string& how, const std::string& program) {
    std::lock_guard<std::mutex> lock(mu_);
    starts_.emplace_back(how, program);
  }
  bool desktop_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> starts_;
};

class WindowTest : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    if (HasFatalFailure()) return;
    root_ = state().file("machine");
    for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LocalAppData"}) {
      bed().setEnv(var, "");
    }
  }

  // A folder of the test's own in the variable `var`.
  std::string variable(const std::string& var) {
    const std::string dir = os::joinPath(root_, var);
    EXPECT_TRUE(os::makeDirs(dir).ok());
    bed().setEnv(var, dir);
    return dir;
  }

  // The folder that the program takes for `var` (ProgramFiles(x86),
  // ProgramFiles or LocalAppData): on Linux the simulated machine's
  // variable, set to a folder of the test's own; where the process is
  // elevated (every one under Wine), the folder the system names.
  std::string root(const std::string& var) {
    variable(var);
    if (var == "LocalAppData") return os::localAppDataFolder();
    const std::vector<std::string> folders = os::programFilesFolders();
    return var == "ProgramFiles" ? folders.back() : folders.front();
  }

  // Installs the browser stand-in where the program looks for `var`.
  std::string install(const std::string& var, const std::string& vendor, const std::string& product,
                      const std::string& exe) {
    return installIn(root(var), vendor, product, exe);
  }

  // Installs the browser stand-in under `root` with the tail's folders; it
  // is removed when the test ends.
  std::string installIn(const std::string& root, const std::string& vendor,
                        const std::string& product, const std::string& exe) {
    const std::string dir =
        os::joinPath(os::joinPath(os::joinPath(root, vendor), product), "Application");
    EXPECT_TRUE(os::makeDirs(dir).ok());
    const std::string path = os::joinPath(dir, exe);
    std::filesystem::copy_file(fsPath(bed().standIn("msedge.exe")), fsPath(path),
                               std::filesystem::copy_options::overwrite_existing);
    installed_.push_back(path);
    return path;
  }

  void TearDown() override {
    // Outside the state folder (Windows' own Program Files): removed once
    // the stand-in running from there has ended.
    if (!installed_.empty()) state().closeWindow();
    for (const std::string& path : installed_) {
      std::error_code ec;
      eventually([&] {
        return !std::filesystem::remove(fsPath(path), ec) &&
               !std::filesystem::exists(fsPath(path), ec);
      });
    }
    SimTest::TearDown();
  }

  // Options for a process without administrator rights.
  WindowOptions plain(WindowOptions options = {}) {
    options.launcher = &plain_;
    return options;
  }

  PlainLauncher plain_;
  std::vector<std::string> installed_;

  std::string root_;
};

TEST_F(WindowTest, CandidatesTryEdgeFirstAndSkipUnsetVariables) {
  if (os::runsElevated()) GTEST_SKIP() << "an elevated process takes no variable";
  const std::string pf = root("ProgramFiles");
  const std::string lad = root("LocalAppData");
  const auto tail = [&](std::string s) {
    for (char& c : s) c = c == '/' ? os::pathSeparator() : c;
    return s;
  };
  EXPECT_EQ(browserCandidates(),
            (std::vector<std::string>{pf + tail("/Microsoft/Edge/Application/msedge.exe"),
                                      lad + tail("/Microsoft/Edge/Application/msedge.exe"),
                                      pf + tail("/Google/Chrome/Application/chrome.exe"),
                                      lad + tail("/Google/Chrome/Application/chrome.exe")}));
}

// The user's programs can set the variables of an elevated copy: it looks for
// the browser only in the folders that the system names.
TEST_F(WindowTest, AnElevatedCopyTakesNoBrowserFolderFromAVariable) {
  if (!os::runsElevated()) GTEST_SKIP() << "only Windows (and Wine) runs elevated processes";
  std::vector<std::string> planted;
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LocalAppData"}) {
    planted.push_back(installIn(variable(var), "Microsoft", "Edge", "msedge.exe"));
  }
  const std::vector<std::string> candidates = browserCandidates();
  ASSERT_EQ(candidates.size(), 6u);
  for (const std::string& path : planted) {
    EXPECT_EQ(std::count(candidates.begin(), candidates.end(), path), 0) << path;
  }
  EXPECT_EQ(std::count(planted.begin(), planted.end(), findAppBrowser()), 0);
}

TEST_F(WindowTest, FindAppBrowserPrefersEdgeForTheUserOverChrome) {
  EXPECT_EQ(findAppBrowser(), "");
  install("ProgramFiles", "Google", "Chrome", "chrome.exe");
  const std::string edge = install("LocalAppData", "Microsoft", "Edge", "msedge.exe");
  EXPECT_EQ(findAppBrowser(), edge);
}

TEST_F(WindowTest, ClosingTheAppWindowEndsTheProgram) {
  install("ProgramFiles(x86)", "Microsoft", "Edge", "msedge.exe");
  const std::string lad = root("LocalAppData");
  const std::string url = "http://127.0.0.1:4711/?t=abc";
  QuitRecorder quits;
  Watch watch;
  openUI(url, quits.fn(), plain(watch.options(200ms)));

  ASSERT_TRUE(eventually([&] { return !state().calls("browser").empty(); }));
  // In the data folder as the program finds it: an elevated process (every
  // one under Wine) takes its known folder, not the variable.
  const std::string profile = os::runsElevated()
                                  ? os::joinPath(core::dataFolder(), "profil")
                                  : os::joinPath(os::joinPath(lad, "Brandmauer-Posten"), "profil");
  const std::vector<std::string> want = {"--app=" + url,
                                         "--user-data-dir=" + profile,
                                         "--window-size=1120,800",
                                         "--no-first-run",
                                         "--no-default-browser-check",
                                         "--disable-sync",
                                         "--disable-features=Translate"};
  EXPECT_EQ(state().calls("browser")[0], want);
  // The window stays open until the test closes it: nothing ends before.
  watch.clock->advance(201ms);
  EXPECT_TRUE(quits.calls().empty());
  state().closeWindow();
  ASSERT_TRUE(quits.waitFor(1));
  EXPECT_EQ(quits.calls(), kClosed);
  EXPECT_EQ(*watch.sawLock + *watch.sawNone, 0);  // the window was its own
  EXPECT_TRUE(state().calls("rundll32").empty());
}

TEST_F(WindowTest, AWindowThatEndsAtOnceLeavesTheProgramRunning) {
  install("ProgramFiles", "Google", "Chrome", "chrome.exe");
  root("LocalAppData");  // for the profile
  state().setBrowserLifetime(0ms);
  QuitRecorder quits;
  Watch watch;
  openUI("http://127.0.0.1:1/", quits.fn(), plain(watch.options(5s, 300ms)));
  // The browser ended within its first 5 s, and no instance holds the
  // profile: once the watcher has looked and 300 ms have passed, it gives up.
  ASSERT_TRUE(eventually([&] { return *watch.sawNone > 0; }));
  watch.clock->advance(300ms);
  ASSERT_TRUE(quits.waitReleased());
  EXPECT_TRUE(quits.calls().empty());
  EXPECT_EQ(*watch.sawLock, 0);
}

TEST_F(WindowTest, ABrowserThatStartsItselfAgainIsFollowedThroughItsProfile) {
  install("ProgramFiles", "Microsoft", "Edge", "msedge.exe");
  const std::string profileLock = os::joinPath(
      os::joinPath(os::joinPath(root("LocalAppData"), "Brandmauer-Posten"), "profil"), "lockfile");
  state().setBrowserRelaunches();
  QuitRecorder quits;
  Watch watch;
  openUI("http://127.0.0.1:3/", quits.fn(), plain(watch.options(200ms, 5s)));
  // The started process ended at once; the watcher found the copy's lock.
  ASSERT_TRUE(eventually([&] { return *watch.sawLock > 0; }));
  EXPECT_TRUE(quits.calls().empty());
  EXPECT_EQ(state().calls("browser").size(), 1u);
  watch.clock->advance(201ms);
  state().closeWindow();
  ASSERT_TRUE(quits.waitFor(1));
  EXPECT_FALSE(os::fileExists(profileLock));
  EXPECT_EQ(quits.calls(), kClosed);
}

TEST_F(WindowTest, WithoutABrowserTheDefaultBrowserGetsTheUrl) {
  const std::string url = "http://127.0.0.1:4711/?t=abc";
  QuitRecorder quits;
  openUI(url, quits.fn(), plain());
  ASSERT_TRUE(eventually([&] { return !state().calls("rundll32").empty(); }));
  EXPECT_EQ(state().calls("rundll32")[0],
            (std::vector<std::string>{"url.dll,FileProtocolHandler", url}));
  // Nothing watches the default browser's window.
  EXPECT_TRUE(quits.waitReleased());
  EXPECT_TRUE(quits.calls().empty());
}

// The default browser's cookies reach every program serving on 127.0.0.1:
// openUI says so before rundll32 gets the URL, and only then.
TEST_F(WindowTest, OnlyTheDefaultBrowserIsAnnounced) {
  root("LocalAppData");  // for the profile
  const struct {
    const char* what;
    bool browser, broken, announced;
  } cases[] = {
      {"no browser", false, false, true},
      {"a browser that cannot start", true, true, true},
      {"the app window", true, false, false},
  };
  for (const auto& c : cases) {
    state().closeWindow();  // ends a browser stand-in of the case before
    std::error_code ec;
    std::filesystem::remove(fsPath(state().file("close-window")), ec);
    std::filesystem::remove(fsPath(state().file("calls-rundll32.jsonl")), ec);
    std::filesystem::remove(fsPath(state().file("calls-browser.jsonl")), ec);
    if (c.browser) {
      const std::string edge = install("ProgramFiles", "Microsoft", "Edge", "msedge.exe");
      if (c.broken) std::ofstream(fsPath(edge), std::ios::trunc);
    }
    std::atomic<int> announced{0};
    std::atomic<size_t> rundllCallsThen{99};
    WindowOptions options = plain();
    options.toDefaultBrowser = [&] {
      rundllCallsThen = state().calls("rundll32").size();
      ++announced;
    };
    QuitRecorder quits;
    openUI("http://127.0.0.1:6/", quits.fn(), options);
    ASSERT_TRUE(eventually([&] {
      return !state().calls("rundll32").empty() || !state().calls("browser").empty();
    })) << c.what;
    EXPECT_EQ(announced.load(), c.announced ? 1 : 0) << c.what;
    if (c.announced) {
      EXPECT_EQ(rundllCallsThen.load(), 0u) << c.what;
    }
  }
  state().closeWindow();
}

TEST_F(WindowTest, ABrowserThatCannotStartFallsBackToTheDefaultBrowser) {
  // An empty file where Edge would be.
  const std::string edge = install("ProgramFiles", "Microsoft", "Edge", "msedge.exe");
  { std::ofstream(fsPath(edge), std::ios::trunc); }
  root("LocalAppData");  // for the profile
  std::error_code ec;
  std::filesystem::remove_all(fsPath(profileDir()), ec);  // one an earlier test's browser made
  QuitRecorder quits;
  openUI("http://127.0.0.1:2/", quits.fn(), plain());
  ASSERT_TRUE(eventually([&] { return !state().calls("rundll32").empty(); }));
  EXPECT_EQ(state().calls("rundll32")[0][1], "http://127.0.0.1:2/");
  // The profile folder is the browser's to make, with its own rights; none
  // started, so none was made.
  EXPECT_FALSE(os::fileExists(profileDir()));
}

TEST_F(WindowTest, AnElevatedCopyStartsTheWindowAsTheDesktopUser) {
  const std::string edge = install("LocalAppData", "Microsoft", "Edge", "msedge.exe");
  install("ProgramFiles", "Google", "Chrome", "chrome.exe");
  ElevatedLauncher launcher(true);
  QuitRecorder quits;
  Watch watch;
  WindowOptions options = watch.options(200ms);
  options.launcher = &launcher;
  openUI("http://127.0.0.1:5/", quits.fn(), options);
  EXPECT_EQ(launcher.starts(),
            (std::vector<std::pair<std::string, std::string>>{{"Desktop", edge}}));
  ASSERT_TRUE(eventually([&] { return !state().calls("browser").empty(); }));
  watch.clock->advance(201ms);
  state().closeWindow();
  ASSERT_TRUE(quits.waitFor(1));
  EXPECT_EQ(quits.calls(), kClosed);
}

// Without a desktop to take the rights from, the administrator copy starts
// nothing with its own: not the browser in the user's folder, not one in the
// machine's program folders, not the default browser. The log says why and
// names neither the URL nor the code in it.
TEST_F(WindowTest, WithoutADesktopAnElevatedCopyStartsNothingAndSaysWhy) {
  const std::string rundll = bed().standIn("rundll32.exe");
  const std::string url = "http://127.0.0.1:6/?t=c0dec0dec0dec0dec0dec0dec0dec0de";
  // One more browser with each case: none, one in the machine's program
  // folders, one in the user's own folder.
  for (const char* where : {"", "ProgramFiles", "LocalAppData"}) {
    SCOPED_TRACE(where);
    TempDataFolder data;
    core::initLog();
    // The one it would have started: the default browser's helper, then
    // Chrome, then Edge, which comes before Chrome.
    std::string browser = rundll;
    if (std::string(where) == "ProgramFiles") {
      browser = install("ProgramFiles", "Google", "Chrome", "chrome.exe");
    } else if (std::string(where) == "LocalAppData") {
      browser = installIn(os::localAppDataFolder(), "Microsoft", "Edge", "msedge.exe");
    }
    ElevatedLauncher launcher(false);
    QuitRecorder quits;
    WindowOptions options;
    options.launcher = &launcher;
    openUI(url, quits.fn(), options);
    EXPECT_EQ(launcher.starts(),
              (std::vector<std::pair<std::string, std::string>>{{"Desktop", browser}}));
    // The log as the program finds it: an elevated process (every one under
    // Wine) takes its known folder, not the variable.
    std::ifstream in(os::joinPath(core::dataFolder(), "log.txt"), std::ios::binary);
    const std::string log(std::istreambuf_iterator<char>(in), {});
    EXPECT_NE(log.find(" Kein Fenster geöffnet, die Adresse steht in der Standardausgabe: "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("kein Desktop"), std::string::npos) << log;
    EXPECT_EQ(log.find("c0de"), std::string::npos) << log;
    EXPECT_TRUE(quits.waitReleased());
    EXPECT_TRUE(quits.calls().empty());
  }
  EXPECT_TRUE(state().launches("chrome.exe").empty());
  EXPECT_TRUE(state().launches("msedge.exe").empty());
  EXPECT_TRUE(state().launches("rundll32.exe").empty());
}

TEST_F(WindowTest, WithADesktopAnElevatedCopyHandsTheUrlToTheDefaultBrowserAsTheUser) {
  const std::string rundll = bed().standIn("rundll32.exe");
  const std::string url = "http://127.0.0.1:7/";
  ElevatedLauncher launcher(true);
  WindowOptions options;
  options.launcher = &launcher;
  QuitRecorder quits;
  openUI(url, quits.fn(), options);
  EXPECT_EQ(launcher.starts(),
            (std::vector<std::pair<std::string, std::string>>{{"Desktop", rundll}}));
  ASSERT_TRUE(eventually([&] { return !state().calls("rundll32").empty(); }));
  EXPECT_EQ(state().calls("rundll32")[0],
            (std::vector<std::string>{"url.dll,FileProtocolHandler", url}));
}

}  // namespace
}  // namespace windows
