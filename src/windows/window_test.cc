#include "windows/window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>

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

// Records the notices openUI shows instead of showing them: the tests run
// where no user closes a box.
class RecordingLauncher : public Launcher {
 public:
  Status showNotice(const std::string& title, const std::string& text) override {
    std::lock_guard<std::mutex> lock(noticeMu_);
    notices_.push_back(title + "\n" + text);
    return {};
  }
  std::vector<std::string> notices() {
    std::lock_guard<std::mutex> lock(noticeMu_);
    return notices_;
  }

 private:
  std::mutex noticeMu_;
  std::vector<std::string> notices_;
};

// Stands for a process without administrator rights, wherever the tests run
// (under Wine every process is elevated).
class PlainLauncher : public RecordingLauncher {
 public:
  bool elevated() override { return false; }
};

// Stands for an elevated process, with or without a desktop whose rights it
// can take. Records how each program was asked to start, and whether the
// profile folder it was given existed then; a start as the desktop user,
// where possible, runs the program as the system would. The desktop user's
// folder is `desktopFolder` when set, else what the system (on Linux the
// simulated machine) answers.
class ElevatedLauncher : public RecordingLauncher {
 public:
  explicit ElevatedLauncher(bool desktop, std::optional<Result<std::string>> desktopFolder = {})
      : desktop_(desktop), desktopFolder_(std::move(desktopFolder)) {}
  bool elevated() override { return true; }
  // The start as the desktop user goes to the system (on Linux the simulated
  // machine's desktop user), not to a start with this process's rights.
  bool startsAsTheSystemDoes = false;
  Result<std::unique_ptr<os::Process>> start(const std::string& program,
                                             const std::vector<std::string>& args,
                                             const os::SpawnOptions& options) override {
    record("eigene Rechte", program, args);
    return Launcher::start(program, args, options);
  }
  Result<std::unique_ptr<os::Process>> startAsDesktopUser(
      const std::string& program, const std::vector<std::string>& args,
      const os::SpawnOptions& options) override {
    record("Desktop", program, args);
    if (!desktop_) return fail("kein Desktop");
    if (startsAsTheSystemDoes) return Launcher::startAsDesktopUser(program, args, options);
    return Launcher::start(program, args, options);
  }
  Result<std::string> desktopUserLocalAppData() override {
    return desktopFolder_ ? *desktopFolder_ : Launcher::desktopUserLocalAppData();
  }
  std::vector<std::pair<std::string, std::string>> starts() {
    std::lock_guard<std::mutex> lock(mu_);
    return starts_;
  }
  // The --user-data-dir of each start, and whether it existed at the start.
  std::vector<std::pair<std::string, bool>> profiles() {
    std::lock_guard<std::mutex> lock(mu_);
    return profiles_;
  }

 private:
  void record(const std::string& how, const std::string& program,
              const std::vector<std::string>& args) {
    std::lock_guard<std::mutex> lock(mu_);
    starts_.emplace_back(how, program);
    for (const std::string& arg : args) {
      if (arg.starts_with("--user-data-dir=")) {
        const std::string dir = arg.substr(16);
        profiles_.emplace_back(dir, os::fileExists(dir));
      }
    }
  }
  bool desktop_;
  std::optional<Result<std::string>> desktopFolder_;
  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> starts_;
  std::vector<std::pair<std::string, bool>> profiles_;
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
    options.launcher = plain_;
    return options;
  }

  std::shared_ptr<PlainLauncher> plain_ = std::make_shared<PlainLauncher>();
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
  EXPECT_EQ(browserCandidates(false),
            (std::vector<std::string>{pf + tail("/Microsoft/Edge/Application/msedge.exe"),
                                      lad + tail("/Microsoft/Edge/Application/msedge.exe"),
                                      pf + tail("/Google/Chrome/Application/chrome.exe"),
                                      lad + tail("/Google/Chrome/Application/chrome.exe")}));
  // An elevated copy takes no browser from the user's own folder.
  EXPECT_EQ(browserCandidates(true),
            (std::vector<std::string>{pf + tail("/Microsoft/Edge/Application/msedge.exe"),
                                      pf + tail("/Google/Chrome/Application/chrome.exe")}));
}

// The user's programs can set the variables of an elevated copy: it looks for
// the browser only in the folders that the system names.
TEST_F(WindowTest, AnElevatedCopyTakesNoBrowserFolderFromAVariable) {
  if (!os::runsElevated()) GTEST_SKIP() << "only Windows (and Wine) runs elevated processes";
  std::vector<std::string> planted;
  for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LocalAppData"}) {
    planted.push_back(installIn(variable(var), "Microsoft", "Edge", "msedge.exe"));
  }
  for (const bool elevated : {false, true}) {
    SCOPED_TRACE(elevated);
    const std::vector<std::string> candidates = browserCandidates(elevated);
    // Edge and Chrome in both program folders, and without administrator
    // rights in the user's own folder.
    ASSERT_EQ(candidates.size(), elevated ? 4u : 6u);
    for (const std::string& path : planted) {
      EXPECT_EQ(std::count(candidates.begin(), candidates.end(), path), 0) << path;
    }
    EXPECT_EQ(std::count(planted.begin(), planted.end(), findAppBrowser(elevated)), 0);
  }
}

TEST_F(WindowTest, FindAppBrowserPrefersEdgeForTheUserOverChrome) {
  EXPECT_EQ(findAppBrowser(false), "");
  const std::string chrome = install("ProgramFiles", "Google", "Chrome", "chrome.exe");
  const std::string edge = install("LocalAppData", "Microsoft", "Edge", "msedge.exe");
  EXPECT_EQ(findAppBrowser(false), edge);
  // Every program of the user can write the user's own folder: an elevated
  // copy takes the browser that only administrators can change.
  EXPECT_EQ(findAppBrowser(true), chrome);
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
  EXPECT_TRUE(plain_->notices().empty());  // not before it gave up
  watch.clock->advance(300ms);
  ASSERT_TRUE(quits.waitReleased());
  EXPECT_TRUE(quits.calls().empty());
  EXPECT_EQ(*watch.sawLock, 0);
  // No window shows the page: the user is told where to open it.
  EXPECT_EQ(plain_->notices(), std::vector<std::string>{"Brandmauer-Posten\n" +
                                                        noWindowNotice("http://127.0.0.1:1/")});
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
  EXPECT_TRUE(plain_->notices().empty());  // the copy showed the window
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
    // The app window's end, when the next case closes it, ends the "program"
    // at once: its watcher has nothing else to say once this case is gone.
    options.minLifetime = 0ms;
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

// The machine's Chrome, not the Edge in the user's own folder, which any
// program of the user could have put there.
TEST_F(WindowTest, AnElevatedCopyStartsTheWindowAsTheDesktopUser) {
  install("LocalAppData", "Microsoft", "Edge", "msedge.exe");
  const std::string chrome = install("ProgramFiles", "Google", "Chrome", "chrome.exe");
  auto launcher =
      std::make_shared<ElevatedLauncher>(true, Result<std::string>(state().file("desktop")));
  QuitRecorder quits;
  Watch watch;
  WindowOptions options = watch.options(200ms);
  options.launcher = launcher;
  openUI("http://127.0.0.1:5/", quits.fn(), options);
  EXPECT_EQ(launcher->starts(),
            (std::vector<std::pair<std::string, std::string>>{{"Desktop", chrome}}));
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
  // The one it would have started: the default browser's helper, then
  // Chrome; never the Edge in the user's own folder, though Edge comes first.
  std::string browser = rundll;
  for (const char* where : {"", "ProgramFiles", "LocalAppData"}) {
    SCOPED_TRACE(where);
    TempDataFolder data;
    core::initLog();
    if (std::string(where) == "ProgramFiles") {
      browser = install("ProgramFiles", "Google", "Chrome", "chrome.exe");
    } else if (std::string(where) == "LocalAppData") {
      installIn(os::localAppDataFolder(), "Microsoft", "Edge", "msedge.exe");
    }
    // The desktop user's folder is known; the start as that user fails.
    auto launcher =
        std::make_shared<ElevatedLauncher>(false, Result<std::string>(state().file("desktop")));
    QuitRecorder quits;
    WindowOptions options;
    options.launcher = launcher;
    openUI(url, quits.fn(), options);
    EXPECT_EQ(launcher->starts(),
              (std::vector<std::pair<std::string, std::string>>{{"Desktop", browser}}));
    // The user is told where to open the page.
    const std::vector<std::string> notices = launcher->notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find(url), std::string::npos) << notices[0];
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
  auto launcher = std::make_shared<ElevatedLauncher>(true);
  WindowOptions options;
  options.launcher = launcher;
  QuitRecorder quits;
  openUI(url, quits.fn(), options);
  EXPECT_EQ(launcher->starts(),
            (std::vector<std::pair<std::string, std::string>>{{"Desktop", rundll}}));
  ASSERT_TRUE(eventually([&] { return !state().calls("rundll32").empty(); }));
  EXPECT_EQ(state().calls("rundll32")[0],
            (std::vector<std::string>{"url.dll,FileProtocolHandler", url}));
}

// An elevated copy may run as another account than the user at the desktop
// (a standard user who elevated with an administrator's password): its data
// folder is then that account's, which the desktop user's browser cannot
// write. The window's profile is the own folder of the user the browser runs
// as, and the browser makes it.
TEST_F(WindowTest, TheWindowsProfileBelongsToTheUserTheBrowserRunsAs) {
  if (os::runsElevated()) {
    GTEST_SKIP()
        << "under Wine the desktop user comes from Windows, not from the simulated machine";
  }
  install("ProgramFiles", "Microsoft", "Edge", "msedge.exe");
  const std::string own = root("LocalAppData");  // the program's own account
  const std::string kind = os::joinPath(root_, "Kind");
  const auto profil = [](const std::string& localAppData) {
    return os::joinPath(os::joinPath(localAppData, "Brandmauer-Posten"), "profil");
  };
  const std::string kindProfile = profil(os::joinPath(os::joinPath(kind, "AppData"), "Local"));
  const struct {
    const char* what;
    bool elevated, otherUser;
    std::string profile;
  } cases[] = {
      {"elevated, another account at the desktop", true, true, kindProfile},
      {"elevated, its own account at the desktop", true, false, profil(own)},
      {"without administrator rights it is the desktop user", false, true, profil(own)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    state().closeWindow();  // ends the browser stand-in of the case before
    std::error_code ec;
    for (const char* file : {"close-window", "calls-browser.jsonl", "launches-msedge.exe.jsonl",
                             "desktop-user.json"}) {
      std::filesystem::remove(fsPath(state().file(file)), ec);
    }
    std::filesystem::remove_all(fsPath(kind), ec);
    std::filesystem::remove_all(fsPath(profil(own)), ec);
    if (c.otherUser) state().setDesktopUser("Kind", kind);
    auto elevated = std::make_shared<ElevatedLauncher>(true);
    elevated->startsAsTheSystemDoes = true;
    QuitRecorder quits;
    WindowOptions options = c.elevated ? WindowOptions{} : plain();
    if (c.elevated) options.launcher = elevated;
    // Closed by the next case: the window's end then ends the "program".
    options.minLifetime = 0ms;
    openUI("http://127.0.0.1:8/", quits.fn(), options);

    ASSERT_TRUE(eventually([&] { return os::fileExists(c.profile); })) << c.profile;
    const auto calls = state().calls("browser");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0], appWindowArgs("http://127.0.0.1:8/", c.profile));
    if (c.elevated) {
      // Made by the browser, not by the elevated copy before it.
      EXPECT_EQ(elevated->profiles(),
                (std::vector<std::pair<std::string, bool>>{{c.profile, false}}));
      EXPECT_EQ(elevated->starts().size(), 1u);
      EXPECT_EQ(elevated->starts()[0].first, "Desktop");
    }
    const auto launches = state().launches("msedge.exe");
    ASSERT_EQ(launches.size(), 1u);
    const bool asKind = std::count(launches[0].environment.begin(), launches[0].environment.end(),
                                   std::pair<std::string, std::string>("USERNAME", "Kind")) == 1;
    EXPECT_EQ(asKind, c.elevated && c.otherUser);
    // The copy's own data folder, another account's, got no profile folder.
    if (c.profile != profil(own)) {
      EXPECT_FALSE(os::fileExists(profil(own)));
    }
    EXPECT_TRUE(elevated->notices().empty());
    EXPECT_TRUE(plain_->notices().empty());
  }
  state().closeWindow();
}

// Where no window can show the page, the user sees where to open it: the
// log says why, the session cookie is withheld, and then a notice names the
// address. Here the desktop user's folder cannot be asked for (no desktop
// shell, or its token is closed to the copy): nothing is started at all.
TEST_F(WindowTest, WithoutTheDesktopUsersFolderANoticeNamesTheAddress) {
  install("ProgramFiles", "Microsoft", "Edge", "msedge.exe");
  TempDataFolder data;
  core::initLog();
  const std::string url = "http://127.0.0.1:9/?t=c0dec0dec0dec0dec0dec0dec0dec0de";
  auto launcher =
      std::make_shared<ElevatedLauncher>(true, Result<std::string>(fail("kein Desktop")));
  std::atomic<int> announced{0};
  std::atomic<size_t> noticesThen{99};
  WindowOptions options;
  options.launcher = launcher;
  options.toDefaultBrowser = [&] {
    noticesThen = launcher->notices().size();
    ++announced;
  };
  QuitRecorder quits;
  openUI(url, quits.fn(), options);
  EXPECT_TRUE(launcher->starts().empty());
  EXPECT_EQ(launcher->notices(),
            std::vector<std::string>{std::string(kNoticeTitle) + "\n" + noWindowNotice(url)});
  EXPECT_NE(noWindowNotice(url).find(url), std::string::npos);
  EXPECT_EQ(announced.load(), 1);
  EXPECT_EQ(noticesThen.load(), 0u);
  std::ifstream in(os::joinPath(core::dataFolder(), "log.txt"), std::ios::binary);
  const std::string log(std::istreambuf_iterator<char>(in), {});
  EXPECT_NE(
      log.find(" Kein Fenster geöffnet, die Adresse steht in der Standardausgabe: kein Desktop"),
      std::string::npos)
      << log;
  EXPECT_EQ(log.find("c0de"), std::string::npos) << log;
  EXPECT_TRUE(quits.waitReleased());
  EXPECT_TRUE(state().launches("msedge.exe").empty());
}

}  // namespace
}  // namespace windows
