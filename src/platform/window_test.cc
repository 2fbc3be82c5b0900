#include "platform/window.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>

#include "os/os.h"
#include "platform/sim_fixture.h"

namespace platform {
namespace {

using namespace std::chrono_literals;

// Records the calls of the quit function; shared with the watcher task,
// which may outlive the test's scope.
struct QuitLog {
  // Guards calls, which the watcher writes while the test polls. It is not recursive: a test that
  // holds it to compare calls must not call size().
  std::mutex mu;
  std::vector<std::pair<int, std::string>> calls;
  size_t size() {
    std::lock_guard<std::mutex> lock(mu);
    return calls.size();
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

// Both start functions record before they act, so a refused start as the desktop user also shows
// in starts(), in the order of the attempts.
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
    // The qualified call goes past this class's own start; otherwise the same launch would be
    // recorded a second time, under "eigene Rechte".
    return Launcher::start(program, args, options);
  }
  // Returns a copy made under the lock, so the caller can compare it without holding anything.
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
    // A fatal failure in the base SetUp only returns from that function, so without this check the
    // setup would go on with a half-built machine.
    if (HasFatalFailure()) return;
    root_ = state().file("machine");
    // Blanked so that a browser installed on the host is not found through them; a test sets the
    // ones it needs with root() or install().
    for (const char* var : {"ProgramFiles(x86)", "ProgramFiles", "LocalAppData"}) {
      bed().setEnv(var, "");
    }
  }

  // A folder standing for one of the candidate variables.
  std::string root(const std::string& var) {
    const std::string dir = os::joinPath(root_, var);
    // EXPECT and not ASSERT: a fatal assertion needs a function that returns void.
    EXPECT_TRUE(os::makeDirs(dir).ok());
    bed().setEnv(var, dir);
    return dir;
  }

  // Installs the browser stand-in under `var` with the tail's folders.
  std::string install(const std::string& var, const std::string& vendor, const std::string& product,
                      const std::string& exe) {
    return installIn(root(var), vendor, product, exe);
  }

  // The same in the machine's own program folder, as the system reports it
  // (on Linux the simulated machine's ProgramFiles).
  std::string installInProgramFiles(const std::string& vendor, const std::string& product,
                                    const std::string& exe) {
    // Called for its effect: on POSIX programFilesFolders reads this variable, so it must be set
    // before the next line takes the list's last entry. ProgramFiles comes last in that list on
    // both systems.
    root("ProgramFiles");
    const std::string path = installIn(os::programFilesFolders().back(), vendor, product, exe);
    installed_.push_back(path);
    return path;
  }

  // Builds the layout the browser search expects: Microsoft, Edge and msedge.exe give
  // Microsoft/Edge/Application/msedge.exe under the root.
  std::string installIn(const std::string& root, const std::string& vendor,
                        const std::string& product, const std::string& exe) {
    const std::string dir =
        os::joinPath(os::joinPath(os::joinPath(root, vendor), product), "Application");
    EXPECT_TRUE(os::makeDirs(dir).ok());
    const std::string path = os::joinPath(dir, exe);
    std::filesystem::copy_file(fsPath(bed().standIn("msedge.exe")), fsPath(path),
                               std::filesystem::copy_options::overwrite_existing);
    return path;
  }

  void TearDown() override {
    // Outside the state folder (Windows' own Program Files): removed once
    // the stand-in running from there has ended.
    if (!installed_.empty()) state().closeWindow();
    for (const std::string& path : installed_) {
      std::error_code ec;
      // Windows does not delete a running program, so removal is tried again. The round that
      // deletes the file still yields false; the next one finds nothing to remove and nothing
      // there, and ends the wait. The error code keeps a failed try from throwing.
      eventually([&] { return !std::filesystem::remove(fsPath(path), ec) &&
                              !std::filesystem::exists(fsPath(path), ec); });
    }
    // Last, because the steps above still use the state that the base class provides.
    SimTest::TearDown();
  }

  // Options for a process without administrator rights.
  WindowOptions plain(std::chrono::milliseconds minLifetime = 5000ms,
                      std::chrono::milliseconds lockWait = 10000ms) {
    // The first value is how long a browser must have run for its end to count as a closed window,
    // the second how long to wait for the profile's lock file.
    WindowOptions options{minLifetime, lockWait};
    options.launcher = &plain_;
    return options;
  }

  PlainLauncher plain_;
  std::vector<std::string> installed_;

  QuitFunction quitInto(std::shared_ptr<QuitLog> log) {
    // The lambda holds its own share of the log, so a call from the watcher after the test has
    // returned still finds it alive.
    return [log](int code, const std::string& reason) {
      std::lock_guard<std::mutex> lock(log->mu);
      log->calls.emplace_back(code, reason);
    };
  }

  std::string root_;
};

// The list goes by browser first and by folder second, so Edge for the user comes before Chrome
// for the machine. ProgramFiles(x86) is blank and drops out, which leaves two browsers times two
// folders.
TEST_F(WindowTest, CandidatesTryEdgeFirstAndSkipUnsetVariables) {
  const std::string pf = root("ProgramFiles");
  const std::string lad = root("LocalAppData");
  // Turns the slashes into the system's separator, so one expected list serves both systems.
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

// Chrome lies in the folder that is searched earlier and Edge in the later one, so a search that
// went folder by folder would return Chrome and fail here.
TEST_F(WindowTest, FindAppBrowserPrefersEdgeForTheUserOverChrome) {
  EXPECT_EQ(findAppBrowser(), "");
  install("ProgramFiles", "Google", "Chrome", "chrome.exe");
  const std::string edge = install("LocalAppData", "Microsoft", "Edge", "msedge.exe");
  EXPECT_EQ(findAppBrowser(), edge);
}

TEST_F(WindowTest, ClosingTheAppWindowEndsTheProgram) {
  install("ProgramFiles(x86)", "Microsoft", "Edge", "msedge.exe");
  // Needed although the browser lies elsewhere: the profile folder is made under it.
  const std::string lad = root("LocalAppData");
  const std::string url = "http://127.0.0.1:4711/?t=abc";
  auto log = std::make_shared<QuitLog>();
  openUI(url, quitInto(log), plain(200ms));

  ASSERT_TRUE(eventually([&] { return !state().calls("browser").empty(); }));
  const std::string profile = os::joinPath(os::joinPath(lad, "Brandmauer-Posten"), "profil");
  EXPECT_EQ(state().calls("browser")[0], appWindowArgs(url, profile));
  EXPECT_EQ(appWindowArgs(url, profile)[1], "--user-data-dir=" + profile);
  EXPECT_TRUE(os::fileExists(profile));
  // Outlasts the 200 ms minimum lifetime, so the later close counts as the user's, and shows that
  // an open window alone does not end the program.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(log->size(), 0u);
  state().closeWindow();
  ASSERT_TRUE(eventually([&] { return log->size() > 0; }));
  // Taken only after the wait, since size() locks the same mutex.
  std::lock_guard<std::mutex> lock(log->mu);
  EXPECT_EQ(log->calls, (std::vector<std::pair<int, std::string>>{
                            {0, "Anwendungsfenster (Edge/Chrome) wurde geschlossen"}}));
  EXPECT_TRUE(state().calls("rundll32").empty());
}

TEST_F(WindowTest, AWindowThatEndsAtOnceLeavesTheProgramRunning) {
  install("ProgramFiles", "Google", "Chrome", "chrome.exe");
  root("LocalAppData");  // for the profile
  state().setBrowserLifetime(0ms);
  auto log = std::make_shared<QuitLog>();
  // The browser ends at once, far below the 5 s minimum, and no lock file appears within 300 ms.
  // The 500 ms sleep below outlasts that wait, so a wrong quit would have been logged by then.
  openUI("http://127.0.0.1:1/", quitInto(log), plain(5s, 300ms));
  ASSERT_TRUE(eventually([&] { return !state().calls("browser").empty(); }));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(log->size(), 0u);
}

// The started process ends early while its successor holds the lock file in the profile. The
// watcher must then take the end of that file, not of the process, as the closing of the window.
TEST_F(WindowTest, ABrowserThatStartsItselfAgainIsFollowedThroughItsProfile) {
  install("ProgramFiles", "Microsoft", "Edge", "msedge.exe");
  const std::string profileLock = os::joinPath(
      os::joinPath(os::joinPath(root("LocalAppData"), "Brandmauer-Posten"), "profil"), "lockfile");
  state().setBrowserRelaunches();
  auto log = std::make_shared<QuitLog>();
  // The started process must end within the minimum lifetime, also where
  // starting a process takes long (Wine).
  openUI("http://127.0.0.1:3/", quitInto(log), plain(2s, 5s));
  ASSERT_TRUE(eventually([&] { return os::fileExists(profileLock); }));
  // Longer than the 2 s minimum lifetime, so neither the early end nor the passing of that time
  // may cause a quit.
  std::this_thread::sleep_for(2200ms);  // the started process has long ended
  EXPECT_EQ(log->size(), 0u);
  EXPECT_EQ(state().calls("browser").size(), 1u);
  state().closeWindow();
  ASSERT_TRUE(eventually([&] { return log->size() > 0; }));
  EXPECT_FALSE(os::fileExists(profileLock));
  std::lock_guard<std::mutex> lock(log->mu);
  EXPECT_EQ(log->calls, (std::vector<std::pair<int, std::string>>{
                            {0, "Anwendungsfenster (Edge/Chrome) wurde geschlossen"}}));
}

// Nothing is installed, so the search finds no browser. The URL is passed as an argument of its
// own, and handing it over must not count as a closed window.
TEST_F(WindowTest, WithoutABrowserTheDefaultBrowserGetsTheUrl) {
  const std::string url = "http://127.0.0.1:4711/?t=abc";
  auto log = std::make_shared<QuitLog>();
  openUI(url, quitInto(log), plain());
  ASSERT_TRUE(eventually([&] { return !state().calls("rundll32").empty(); }));
  EXPECT_EQ(state().calls("rundll32")[0],
            (std::vector<std::string>{"url.dll,FileProtocolHandler", url}));
  EXPECT_EQ(log->size(), 0u);
}

TEST_F(WindowTest, ABrowserThatCannotStartFallsBackToTheDefaultBrowser) {
  const std::string dir = os::joinPath(
      os::joinPath(os::joinPath(root("ProgramFiles"), "Microsoft"), "Edge"), "Application");
  ASSERT_TRUE(os::makeDirs(dir).ok());
  root("LocalAppData");  // for the profile
  // An empty file passes the search, which finds it in place, but cannot be run as a program. That
  // reaches the fallback after a failed start and not the one for a missing browser.
  state().write("empty.exe", "");
  std::filesystem::copy_file(fsPath(state().file("empty.exe")),
                             fsPath(os::joinPath(dir, "msedge.exe")));
  openUI("http://127.0.0.1:2/", quitInto(std::make_shared<QuitLog>()), plain());
  ASSERT_TRUE(eventually([&] { return !state().calls("rundll32").empty(); }));
  EXPECT_EQ(state().calls("rundll32")[0][1], "http://127.0.0.1:2/");
}

TEST_F(WindowTest, AnElevatedCopyStartsTheWindowAsTheDesktopUser) {
  const std::string edge = install("LocalAppData", "Microsoft", "Edge", "msedge.exe");
  install("ProgramFiles", "Google", "Chrome", "chrome.exe");
  ElevatedLauncher launcher(true);
  auto log = std::make_shared<QuitLog>();
  WindowOptions options{200ms};
  options.launcher = &launcher;
  openUI("http://127.0.0.1:5/", quitInto(log), options);
  // Edge lies in a folder the user can write, which is acceptable here because it starts with the
  // desktop user's rights. The single entry also shows that Chrome was not tried.
  EXPECT_EQ(launcher.starts(),
            (std::vector<std::pair<std::string, std::string>>{{"Desktop", edge}}));
  ASSERT_TRUE(eventually([&] { return !state().calls("browser").empty(); }));
  std::this_thread::sleep_for(300ms);
  state().closeWindow();
  ASSERT_TRUE(eventually([&] { return log->size() > 0; }));
}

// Without a desktop to take the rights from, a browser in a folder the user
// can write is never started; one in the machine's program folders is.
TEST_F(WindowTest, WithoutADesktopAnElevatedCopyTakesOnlyProgramFiles) {
  const std::string edge = install("LocalAppData", "Microsoft", "Edge", "msedge.exe");
  const std::string chrome = installInProgramFiles("Google", "Chrome", "chrome.exe");
  ElevatedLauncher launcher(false);
  auto log = std::make_shared<QuitLog>();
  WindowOptions options{200ms};
  options.launcher = &launcher;
  openUI("http://127.0.0.1:6/", quitInto(log), options);
  // Edge is tried once as the desktop user and refused. Chrome then starts with the process's own
  // rights, with no second try at the desktop.
  EXPECT_EQ(launcher.starts(), (std::vector<std::pair<std::string, std::string>>{
                                   {"Desktop", edge}, {"eigene Rechte", chrome}}));
  ASSERT_TRUE(eventually([&] { return !state().launches("chrome.exe").empty(); }));
  EXPECT_TRUE(state().launches("msedge.exe").empty());
  std::this_thread::sleep_for(300ms);
  state().closeWindow();
  ASSERT_TRUE(eventually([&] { return log->size() > 0; }));
}

TEST_F(WindowTest, AnElevatedCopyHandsTheUrlToTheDefaultBrowserOnlyAsTheDesktopUser) {
  const std::string edge = install("LocalAppData", "Microsoft", "Edge", "msedge.exe");
  const std::string rundll = bed().standIn("rundll32.exe");
  const std::string url = "http://127.0.0.1:7/";
  // The order matters: the round without a desktop needs Edge in place and no rundll32 launch
  // recorded yet. It removes Edge at its end, so the second round goes straight to the default
  // browser.
  for (bool desktop : {false, true}) {
    // A new launcher for each round, so that starts() begins empty.
    ElevatedLauncher launcher(desktop);
    WindowOptions options;
    options.launcher = &launcher;
    openUI(url, quitInto(std::make_shared<QuitLog>()), options);
    if (!desktop) {
      // Nothing runs: the URL on standard output is all there is.
      EXPECT_EQ(launcher.starts(), (std::vector<std::pair<std::string, std::string>>{
                                       {"Desktop", edge}, {"Desktop", rundll}}));
      EXPECT_TRUE(state().launches("rundll32.exe").empty());
      EXPECT_TRUE(state().launches("msedge.exe").empty());
      std::filesystem::remove(fsPath(edge));
    } else {
      EXPECT_EQ(launcher.starts(),
                (std::vector<std::pair<std::string, std::string>>{{"Desktop", rundll}}));
      ASSERT_TRUE(eventually([&] { return !state().calls("rundll32").empty(); }));
      EXPECT_EQ(state().calls("rundll32")[0],
                (std::vector<std::string>{"url.dll,FileProtocolHandler", url}));
    }
  }
}

}  // namespace
}  // namespace platform
