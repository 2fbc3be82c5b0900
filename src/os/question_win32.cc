// The question in a message box on a desktop of its own
// (question_desktop_win32.h), which takes the keyboard and the screen while
// it is asked and gives them back to the desktop that had them, whatever the
// answer. A message box with Yes and No cannot be closed with Escape or its
// close box, so the box has OK and Cancel: Cancel is preselected and is what
// Enter, Escape and the close box answer. OK is greyed and without effect
// until the box has stood for okDelay. When nobody answers in time, a watcher
// presses Cancel.
// A notice is a message box with OK alone, on the caller's own desktop.
#include <condition_variable>
#include <mutex>
#include <thread>

#include "os/question.h"
#include "os/question_desktop_win32.h"
#include "os/win32.h"

namespace os {
namespace {

using win32::systemError;
using win32::wide;

// How often the watcher looks for the box once the limit has passed; the box
// may not yet stand when a short limit ends.
constexpr auto kCloseRetry = std::chrono::milliseconds(100);

// The timer that makes OK count.
constexpr UINT_PTR kArmTimer = 1;

bool isDialog(HWND window) {
  wchar_t cls[16] = {};
  // "#32770" is the class of every dialog box, the message box among them.
  return GetClassNameW(window, cls, 16) > 0 && std::wstring(cls) == L"#32770";
}

BOOL CALLBACK cancelDialog(HWND window, LPARAM) {
  if (isDialog(window)) PostMessageW(window, WM_COMMAND, IDCANCEL, 0);
  return TRUE;
}

// The box of the asking thread, while it is asked: a CBT hook of that thread
// takes the box's window procedure over as the box is made, before it gets
// a message.
struct Box {
  std::chrono::milliseconds okDelay{};
  HWND window = nullptr;
  WNDPROC original = nullptr;
  bool shown = false;
  bool armed = false;
  HHOOK hook = nullptr;
};

// The box is shown: OK, greyed since the box was made, counts once the timer
// ends. Dialogs are shown with SW_SHOWNORMAL, which sends no WM_SHOWWINDOW,
// so this runs on the first WM_WINDOWPOSCHANGED that shows the box.
void boxShown(Box& box, HWND window) {
  if (box.shown) return;
  box.shown = true;
  SetTimer(window, kArmTimer, UINT(box.okDelay.count()), nullptr);
}
thread_local Box* tBox = nullptr;

LRESULT CALLBACK boxProc(HWND window, UINT message, WPARAM wp, LPARAM lp) {
  Box& box = *tBox;
  switch (message) {
    // Input already on its way when the box appears, a click or a key meant
    // for the page, must not answer it.
    case WM_SHOWWINDOW:
      if (wp) boxShown(box, window);
      break;
    case WM_WINDOWPOSCHANGED:
      if (reinterpret_cast<const WINDOWPOS*>(lp)->flags & SWP_SHOWWINDOW) boxShown(box, window);
      break;
    case WM_TIMER:
      if (wp != kArmTimer) break;
      KillTimer(window, kArmTimer);
      box.armed = true;
      EnableWindow(GetDlgItem(window, IDOK), TRUE);
      return 0;
    case WM_COMMAND:
      if (LOWORD(wp) == IDOK && !box.armed) return 0;
      break;
    default:
      break;
  }
  const LRESULT result = CallWindowProcW(box.original, window, message, wp, lp);
  // Before the box can be seen.
  if (message == WM_INITDIALOG && !box.armed) EnableWindow(GetDlgItem(window, IDOK), FALSE);
  return result;
}

LRESULT CALLBACK watchCreation(int code, WPARAM wp, LPARAM lp) {
  Box& box = *tBox;
  const HWND window = reinterpret_cast<HWND>(wp);
  if (code == HCBT_CREATEWND && box.window == nullptr && isDialog(window)) {
    box.window = window;
    box.original = reinterpret_cast<WNDPROC>(
        SetWindowLongPtrW(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(boxProc)));
  }
  return CallNextHookEx(box.hook, code, wp, lp);
}

}  // namespace

namespace win32 {

Result<Answer> showQuestionBox(HDESK desk, const std::string& title, const std::string& text,
                               std::chrono::milliseconds limit, std::chrono::milliseconds okDelay) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool answered = false;
    bool timedOut = false;
  } shared;
  const DWORD asker = GetCurrentThreadId();
  std::thread watcher([&] {
    SetThreadDesktop(desk);  // a new thread without windows: never refused
    std::unique_lock<std::mutex> lock(shared.mu);
    if (shared.cv.wait_for(lock, limit, [&] { return shared.answered; })) return;
    shared.timedOut = true;
    do {
      EnumThreadWindows(asker, cancelDialog, 0);
    } while (!shared.cv.wait_for(lock, kCloseRetry, [&] { return shared.answered; }));
  });
  Box box;
  box.okDelay = okDelay;
  tBox = &box;
  box.hook = SetWindowsHookExW(WH_CBT, watchCreation, nullptr, asker);
  // System-modal and topmost: above every other window of its desktop.
  const UINT style =
      MB_OKCANCEL | MB_DEFBUTTON2 | MB_ICONWARNING | MB_SYSTEMMODAL | MB_TOPMOST | MB_SETFOREGROUND;
  SetLastError(0);
  const int pressed =
      box.hook ? MessageBoxW(nullptr, wide(text).c_str(), wide(title).c_str(), style) : 0;
  const DWORD error = GetLastError();
  if (box.hook) UnhookWindowsHookEx(box.hook);
  tBox = nullptr;
  bool timedOut;
  {
    std::lock_guard<std::mutex> lock(shared.mu);
    shared.answered = true;
    timedOut = shared.timedOut;
  }
  shared.cv.notify_all();
  watcher.join();
  if (pressed == IDOK && !timedOut && box.armed) return Answer::proceed;
  if (pressed == IDCANCEL || pressed == IDOK) {
    return timedOut ? Answer::unanswered : Answer::cancel;
  }
  return fail("Kein Fenster für die Rückfrage: " +
              (error ? systemError(error) : "Antwort " + std::to_string(pressed)));
}

}  // namespace win32

namespace {

// On a thread of its own: a thread that has a window or a hook on its
// desktop cannot move to another.
Result<Answer> askOn(const win32::QuestionDesktop& desk, const std::string& title,
                     const std::string& text, std::chrono::milliseconds limit,
                     std::chrono::milliseconds okDelay) {
  if (!SetThreadDesktop(desk.handle())) {
    return fail("Kein Desktop für die Rückfrage: " + systemError(GetLastError()));
  }
  if (!SwitchDesktop(desk.handle())) {
    return fail("Desktop für die Rückfrage nicht umgeschaltet: " + systemError(GetLastError()));
  }
  // A system that reports a switch it did not make would ask where nobody
  // sees the question.
  if (win32::inputDesktopName() != desk.name()) {
    return fail(
        "Desktop für die Rückfrage nicht umgeschaltet: Windows meldet Erfolg, zeigt ihn "
        "aber nicht an");
  }
  return win32::showQuestionBox(desk.handle(), title, text, limit, okDelay);
}

}  // namespace

Result<Answer> askToProceed(const std::string& title, const std::string& text,
                            std::chrono::milliseconds limit, std::chrono::milliseconds okDelay) {
  Result<std::unique_ptr<win32::QuestionDesktop>> desk = win32::QuestionDesktop::create();
  if (!desk.ok()) return fail("Kein Desktop für die Rückfrage: " + desk.message());
  // The desktop that has the input now gets it back.
  HDESK previous = OpenInputDesktop(0, FALSE, DESKTOP_SWITCHDESKTOP);
  if (previous == nullptr) {
    return fail("Kein Desktop für die Rückfrage: Eingabedesktop nicht geöffnet: " +
                systemError(GetLastError()));
  }
  Result<Answer> answer = fail("");
  std::thread([&] { answer = askOn(*desk.value(), title, text, limit, okDelay); }).join();
  // Whatever happened on the thread, even a switch that failed halfway. If
  // the old desktop will not take the input, the user's own one does.
  bool back = SwitchDesktop(previous);
  const DWORD backError = GetLastError();
  CloseDesktop(previous);
  if (!back) {
    if (HDESK own = OpenDesktopW(L"Default", 0, FALSE, DESKTOP_SWITCHDESKTOP)) {
      SwitchDesktop(own);
      CloseDesktop(own);
    }
    return fail("Desktop nach der Rückfrage nicht zurückgeschaltet: " + systemError(backError));
  }
  return answer;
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
