// The desktop of its own on which the administrator copy asks before it
// lifts a block, as Windows asks for elevation on a secure desktop: only
// Administrators and SYSTEM may open it, so no program of the user can draw
// on it, lay a window over the question or send it input, with or without
// UI access. Included only by the Windows files of the OS layer and their
// tests.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <memory>
#include <string>

#include "base/result.h"
#include "os/question.h"

namespace os::win32 {

// SYSTEM and Administrators with full control, nobody else, nothing
// inherited.
inline constexpr wchar_t kQuestionDesktopSddl[] = L"D:P(A;;GA;;;SY)(A;;GA;;;BA)";

// How the desktop's name begins; the rest is random, new for every question.
inline constexpr wchar_t kQuestionDesktopPrefix[] = L"Brandmauer-Posten-Frage-";

// A new desktop in the window station of the process; closed with the
// object.
class QuestionDesktop {
 public:
  // Makes the desktop with kQuestionDesktopSddl, under a name nobody can
  // foresee, and sets that DACL once more on the handle it got:
  // CreateDesktopW opens a desktop that already bears the name and leaves
  // its security as it was. An error when either step fails.
  static Result<std::unique_ptr<QuestionDesktop>> create();

  QuestionDesktop(const QuestionDesktop&) = delete;
  QuestionDesktop& operator=(const QuestionDesktop&) = delete;
  ~QuestionDesktop();

  HDESK handle() const { return desk_; }
  const std::wstring& name() const { return name_; }

 private:
  QuestionDesktop(HDESK desk, std::wstring name) : desk_(desk), name_(std::move(name)) {}
  HDESK desk_;
  std::wstring name_;
};

// The name of `desk` (its UOI_NAME); empty when it cannot be read.
std::wstring desktopName(HDESK desk);

// The name of the desktop that gets the keyboard and mouse now; empty when
// it cannot be opened (another session's secure desktop, no session).
std::wstring inputDesktopName();

// The question's message box (askToProceed in question.h) on the desktop of
// the calling thread, which is `desk`; a watcher closes it after `limit`.
// OK is greyed, and neither a click nor a WM_COMMAND makes it count, until
// the box has been shown for `okDelay`.
Result<Answer> showQuestionBox(HDESK desk, const std::string& title, const std::string& text,
                               std::chrono::milliseconds limit, std::chrono::milliseconds okDelay);

}  // namespace os::win32
