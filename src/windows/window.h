// The page in a chromeless Edge or Chrome window, or in the default browser.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "core/log.h"
#include "os/child.h"

namespace windows {

inline constexpr std::string_view kWindowClosedReason =
    "Anwendungsfenster (Edge/Chrome) wurde geschlossen";

// Edge before Chrome; for each, the machine's program folders (32-bit first)
// and the user's local application data folder in this order, as
// os::programFilesFolders() and os::localAppDataFolder() name them. Folders
// that are unknown are left out. For an `elevated` process the user's
// folder is left out too: every program of the user can write there, and
// the browser found there would be handed the page.
std::vector<std::string> browserCandidates(bool elevated);

// The first candidate that exists, or the empty text.
std::string findAppBrowser(bool elevated);

// The app window's own browser profile for a browser that runs as this
// process's user: "profil" in the data folder.
std::string profileDir();

// The app window's profile for a browser that runs as the desktop user, who
// may be another account than this process's: "Brandmauer-Posten\profil" in
// that user's local application data folder `localAppData`. The browser
// makes it with that user's rights; the log stays in the data folder.
std::string desktopProfileDir(const std::string& localAppData);

// The German notice that names `url` when no window could show it.
std::string noWindowNotice(const std::string& url);
inline constexpr std::string_view kNoticeTitle = "Brandmauer-Posten";

// The seven arguments that open `url` as an app window on `profile`.
std::vector<std::string> appWindowArgs(const std::string& url, const std::string& profile);

// How openUI reaches the system: the system's own way unless a test wraps
// it, standing for an elevated process with or without a desktop.
class Launcher {
 public:
  virtual ~Launcher() = default;
  // Whether this process runs with administrator rights (os::runsElevated).
  virtual bool elevated();
  // With this process's own rights (os::Process::start).
  virtual Result<std::unique_ptr<os::Process>> start(const std::string& program,
                                                     const std::vector<std::string>& args,
                                                     const os::SpawnOptions& options);
  // With the desktop user's rights, never administrator rights
  // (os::startAsDesktopUser).
  virtual Result<std::unique_ptr<os::Process>> startAsDesktopUser(
      const std::string& program, const std::vector<std::string>& args,
      const os::SpawnOptions& options);
  // The desktop user's local application data folder
  // (os::desktopUserLocalAppData).
  virtual Result<std::string> desktopUserLocalAppData();
  // Shows the user a notice and returns once it is closed (os::showNotice).
  virtual Status showNotice(const std::string& title, const std::string& text);
};

struct WindowOptions {
  // A window that closes sooner than this after its start does not end the
  // process (a browser that hands the window to a running instance ends at
  // once).
  std::chrono::milliseconds minLifetime{5000};
  // How long, after a browser process ended that soon, the instance showing
  // the window may take to take hold of the profile.
  std::chrono::milliseconds lockWait{10000};
  // The clock both limits are measured on.
  std::shared_ptr<Clock> clock = realClock();
  // The look at the profile's lock file; empty means the file system.
  std::function<bool(const std::string& path)> lockExists;
  // Null: the system's own. Shared with the window watcher, which may
  // outlive the caller.
  std::shared_ptr<Launcher> launcher;
  // Called once before the URL goes to the default browser (rundll32) or
  // into the notice that names it, not when an app window shows the page.
  std::function<void()> toDefaultBrowser;
};

// Opens `url` in an app window and, on a background task, calls
// quit(0, kWindowClosedReason) when that window's process ends later than
// minLifetime after its start. When the process ends sooner, the window is
// in another instance of the browser (one that restarted itself without
// administrator rights, or one that already ran on the profile): the process
// then ends when that instance lets go of the profile's lock file, again
// only later than minLifetime after the start. Without a browser, or when it
// cannot be started, hands the URL to rundll32 (hidden, not waited for),
// after calling options.toDefaultBrowser. Never fails.
//
// An elevated process starts nothing with its own rights: the browser, or
// without one rundll32, only as the desktop user, the browser on that
// user's own profile folder (desktopProfileDir).
//
// Where no window shows the page (nothing could be started, or the browser
// ended at once and no instance of it took the profile within lockWait), it
// logs why, calls options.toDefaultBrowser and shows the notice that names
// the URL (noWindowNotice), so that the user can open it in any browser.
void openUI(const std::string& url, core::QuitFn quit, WindowOptions options = {});

}  // namespace windows
