// The question in a message box of the calling thread. A message box with
// Yes and No cannot be closed with Escape or its close box, so the box has
// OK and Cancel: Cancel is preselected and is what Enter, Escape and the
// close box answer. When nobody answers in time, a watcher presses Cancel.
// A notice is a message box with OK alone.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "os/question.h"
#include "os/win32.h"

namespace os {
namespace {

using win32::systemError;
using win32::wide;

// How often the watcher looks for the box once the limit has passed; the box
// may not yet stand when a short limit ends.
constexpr auto kCloseRetry = std::chrono::milliseconds(100);

BOOL CALLBACK cancelDialog(HWND window, LPARAM) {
  wchar_t cls[16] = {};
  // "#32770" is the class of every dialog box, the message box among them.
  if (GetClassNameW(window, cls, 16) > 0 && std::wstring(cls) == L"#32770") {
    PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
  }
  return TRUE;
}

}  // namespace

Result<Answer> askToProceed(const std::string& title, const std::string& text,
                            std::chrono::milliseconds limit) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool answered = false;
    bool timedOut = false;
  } shared;
  const DWORD asker = GetCurrentThreadId();
  std::thread watcher([&] {
    std::unique_lock<std::mutex> lock(shared.mu);
    if (shared.cv.wait_for(lock, limit, [&] { return shared.answered; })) return;
    shared.timedOut = true;
    do {
      EnumThreadWindows(asker, cancelDialog, 0);
    } while (!shared.cv.wait_for(lock, kCloseRetry, [&] { return shared.answered; }));
  });
  // System-modal and topmost: above the app window and every other one.
  const UINT style =
      MB_OKCANCEL | MB_DEFBUTTON2 | MB_ICONWARNING | MB_SYSTEMMODAL | MB_TOPMOST | MB_SETFOREGROUND;
  SetLastError(0);
  const int pressed = MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(), style);
  const DWORD error = GetLastError();
  bool timedOut;
  {
    std::lock_guard<std::mutex> lock(shared.mu);
    shared.answered = true;
    timedOut = shared.timedOut;
  }
  shared.cv.notify_all();
  watcher.join();
  if (pressed == IDOK && !timedOut) return Answer::proceed;
  if (pressed == IDCANCEL || pressed == IDOK) {
    return timedOut ? Answer::unanswered : Answer::cancel;
  }
  return fail("Kein Fenster für die Rückfrage: " +
              (error ? systemError(error) : "Antwort " + std::to_string(pressed)));
}

Status showNotice(const std::string& title, const std::string& text) {
  // Topmost, so that it is seen even behind the window that was asked to open;
  // not system-modal: it answers nothing and holds up nobody.
  const UINT style = MB_OK | MB_ICONINFORMATION | MB_TOPMOST | MB_SETFOREGROUND;
  SetLastError(0);
  if (MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(), style) == 0) {
    return fail("Kein Fenster für den Hinweis: " + systemError(GetLastError()));
  }
  return {};
}

}  // namespace os
