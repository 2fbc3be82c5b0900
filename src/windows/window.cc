#include "windows/window.h"

#include <memory>
#include <mutex>
#include <thread>

#include "core/log.h"
#include "os/child.h"
#include "os/desktop_user.h"
#include "os/files.h"
#include "os/question.h"
#include "os/trusted_folders.h"
#include "windows/system_programs.h"

namespace windows {

namespace {

// The tails as Windows writes them, each beginning with a separator.
constexpr std::string_view kEdgeTail = "\\Microsoft\\Edge\\Application\\msedge.exe";
constexpr std::string_view kChromeTail = "\\Google\\Chrome\\Application\\chrome.exe";

// A tail with the system's own separator.
std::string nativeTail(std::string_view tail) {
  std::string out(tail);
  for (char& c : out) {
    if (c == '\\') c = os::pathSeparator();
  }
  return out;
}

using StartFunction = Result<std::unique_ptr<os::Process>> (Launcher::*)(
    const std::string&, const std::vector<std::string>&, const os::SpawnOptions&);

// The one line the log holds when no window shows the page.
constexpr std::string_view kNoWindowEntry =
    "Kein Fenster geöffnet, die Adresse steht in der Standardausgabe: ";

// Says, in the log and in a notice the user sees, that no window shows the
// page and where to open it. The address then goes to a browser of the
// user's choice, which gets no session cookie. Blocks until the notice is
// closed.
void reportNoWindow(Launcher& launcher, const std::string& url, const std::string& why,
                    const WindowOptions& options) {
  // The cookie is withheld before anything tells of the address.
  if (options.toDefaultBrowser) options.toDefaultBrowser();
  core::logEntry(std::string(kNoWindowEntry) + why);
  const Status shown = launcher.showNotice(std::string(kNoticeTitle), noWindowNotice(url));
  if (!shown.ok()) core::logEntry("Hinweis nicht angezeigt: " + shown.message());
}

Status openDefaultBrowser(Launcher& launcher, StartFunction start, const std::string& url,
                          const WindowOptions& options) {
  const Result<std::string> rundll = rundll32Path();
  if (!rundll.ok()) return rundll.error();
  // Before the browser can ask for the page.
  if (options.toDefaultBrowser) options.toDefaultBrowser();
  os::SpawnOptions spawn;
  spawn.hidden = true;
  // Not waited for; the process handle is closed when `started` goes.
  auto started = (launcher.*start)(rundll.value(), {"url.dll,FileProtocolHandler", url}, spawn);
  if (!started.ok()) return started.error();
  return {};
}

// The file a running Edge or Chrome holds in its profile folder; it goes
// when that browser ends.
constexpr std::string_view kProfileLock = "lockfile";
// Looked at in real time, not on the clock: it goes when a real browser
// process ends.
constexpr auto kLockPoll = std::chrono::milliseconds(250);

// Waits until the browser instance that uses `profile` has ended, if one
// shows up within options.lockWait. False when none did.
bool waitForProfileInstance(const std::string& profile, const WindowOptions& options) {
  const std::string lock = os::joinPath(profile, std::string(kProfileLock));
  const auto deadline = options.clock->now() + options.lockWait;
  while (!options.lockExists(lock)) {
    if (options.clock->now() >= deadline) return false;
    std::this_thread::sleep_for(kLockPoll);
  }
  while (options.lockExists(lock)) std::this_thread::sleep_for(kLockPoll);
  return true;
}

// The launcher of `options`, or the system's own.
Launcher& launcherOf(const WindowOptions& options) {
  static Launcher system;
  return options.launcher ? *options.launcher : system;
}

// What the watcher needs beside the browser process and the options.
struct Watched {
  std::string url, profile;
  std::chrono::steady_clock::time_point start;
};

void watchWindow(std::shared_ptr<os::Process> browser, Watched watched, core::QuitFn quit,
                 WindowOptions options) {
  browser->wait();
  // A browser that ends this soon did not show the window itself: started
  // with administrator rights, Edge and Chrome start themselves again
  // without them and end; with the profile in use, they hand the window to
  // the running instance. The window then lives in whichever instance holds
  // the profile. When none does, no window shows the page: a browser that
  // cannot write its profile folder says so and ends.
  const auto start = watched.start;
  if (options.clock->now() - start <= options.minLifetime &&
      !waitForProfileInstance(watched.profile, options)) {
    reportNoWindow(
        launcherOf(options), watched.url,
        "der Browser endete sofort, und keine Instanz nutzt das Profil " + watched.profile,
        options);
    return;
  }
  if (options.clock->now() - start > options.minLifetime) {
    quit(0, std::string(kWindowClosedReason));
  }
}

// Starts `browser` as the app window and has it watched: as the desktop
// user on that user's own profile, or with this process's rights on the
// profile in its data folder.
Status startWindow(Launcher& launcher, bool asDesktopUser, const std::string& browser,
                   const std::string& url, const core::QuitFn& quit, const WindowOptions& options) {
  // The browser makes its profile folder itself, with the rights it runs
  // with. The administrator copy makes nothing in a folder that every program
  // of the user can change, where a link could lead the folder elsewhere. Its
  // own data folder may be another account's, which the desktop user cannot
  // write: the desktop user's browser gets that user's own folder.
  std::string profile = profileDir();
  StartFunction start = &Launcher::start;
  if (asDesktopUser) {
    const Result<std::string> local = launcher.desktopUserLocalAppData();
    if (!local.ok()) return local.error();
    profile = desktopProfileDir(local.value());
    start = &Launcher::startAsDesktopUser;
  }
  const auto startedAt = options.clock->now();
  auto started = (launcher.*start)(browser, appWindowArgs(url, profile), os::SpawnOptions{});
  if (!started.ok()) return started.error();
  std::shared_ptr<os::Process> process = std::move(started.value());
  std::thread(watchWindow, process, Watched{url, profile, startedAt}, quit, options).detach();
  return {};
}

std::vector<std::string> candidatesUnder(const std::vector<std::string>& roots) {
  std::vector<std::string> out;
  for (std::string_view tail : {kEdgeTail, kChromeTail}) {
    for (const std::string& root : roots) {
      if (!root.empty()) out.push_back(root + nativeTail(tail));
    }
  }
  return out;
}

std::string firstExisting(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    if (os::fileExists(candidate)) return candidate;
  }
  return "";
}

}  // namespace

bool Launcher::elevated() { return os::runsElevated(); }

Result<std::unique_ptr<os::Process>> Launcher::start(const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     const os::SpawnOptions& options) {
  return os::Process::start(program, args, options);
}

Result<std::unique_ptr<os::Process>> Launcher::startAsDesktopUser(
    const std::string& program, const std::vector<std::string>& args,
    const os::SpawnOptions& options) {
  return os::startAsDesktopUser(program, args, options);
}

Result<std::string> Launcher::desktopUserLocalAppData() { return os::desktopUserLocalAppData(); }

Status Launcher::showNotice(const std::string& title, const std::string& text) {
  return os::showNotice(title, text);
}

std::vector<std::string> browserCandidates(bool elevated) {
  // The folders as the system names them: a variable of the user's could
  // otherwise choose the program that the administrator copy hands the page's
  // code to. Only administrators write to the program folders; a browser
  // installed for the user alone may be any program of the user's.
  std::vector<std::string> roots = os::programFilesFolders();
  if (!elevated) roots.push_back(os::localAppDataFolder());
  return candidatesUnder(roots);
}

std::string findAppBrowser(bool elevated) { return firstExisting(browserCandidates(elevated)); }

std::string profileDir() { return os::joinPath(core::dataFolder(), "profil"); }

std::string desktopProfileDir(const std::string& localAppData) {
  return os::joinPath(os::joinPath(localAppData, "Brandmauer-Posten"), "profil");
}

std::string noWindowNotice(const std::string& url) {
  return "Brandmauer-Posten konnte sein Fenster nicht öffnen.\n\n"
         "Bitte öffnen Sie diese Adresse in Ihrem Browser:\n\n" +
         url + "\n\nMit Strg+C kopieren Sie diesen Text. Die Adresse öffnet die Seite nur einmal.";
}

std::vector<std::string> appWindowArgs(const std::string& url, const std::string& profile) {
  return {"--app=" + url,
          "--user-data-dir=" + profile,
          "--window-size=1120,800",
          "--no-first-run",
          "--no-default-browser-check",
          "--disable-sync",
          "--disable-features=Translate"};
}

void openUI(const std::string& url, core::QuitFn quit, WindowOptions options) {
  if (!options.lockExists) {
    options.lockExists = [](const std::string& path) { return os::fileExists(path); };
  }
  if (options.toDefaultBrowser) {
    // Once, whether rundll32 gets the URL, the notice names it, or both.
    options.toDefaultBrowser = [once = std::make_shared<std::once_flag>(),
                                announce = std::move(options.toDefaultBrowser)] {
      std::call_once(*once, announce);
    };
  }
  Launcher& launcher = launcherOf(options);
  const bool elevated = launcher.elevated();
  const std::string browser = findAppBrowser(elevated);
  Status shown;
  if (!elevated) {
    // Without administrator rights nothing is started that the user could
    // not start anyway.
    if (!browser.empty() && startWindow(launcher, false, browser, url, quit, options).ok()) {
      return;
    }
    shown = openDefaultBrowser(launcher, &Launcher::start, url, options);
  } else {
    // A browser started with administrator rights would hold them, and the
    // page with its token, in a profile that the user's programs can write:
    // the administrator copy starts one only as the desktop user, or none.
    shown = browser.empty()
                ? openDefaultBrowser(launcher, &Launcher::startAsDesktopUser, url, options)
                : startWindow(launcher, true, browser, url, quit, options);
  }
  if (!shown.ok()) reportNoWindow(launcher, url, shown.message(), options);
}

}  // namespace windows
