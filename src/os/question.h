// Asking and telling the user at the screen. question_win32.cc and
// question_posix.cc.
#pragma once

#include <chrono>
#include <string>

#include "base/result.h"

namespace os {

// The user's answer to a question of askToProceed.
enum class Answer {
  proceed,     // the user pressed OK
  cancel,      // Cancel (the preselected button), Escape or the close box
  unanswered,  // nobody answered within the limit; the window was closed
};

// How long OK stays without effect once the window stands: a click or a key
// already on its way when the window appears cannot answer it.
inline constexpr std::chrono::milliseconds kOkDelay{1000};

// Asks `text` in a window of this process titled `title`, with the buttons
// OK and Cancel. Cancel is preselected, so Enter, Escape and the close box
// all mean no; OK counts only after `okDelay`. Blocks the calling thread
// until the user answers, or until `limit` has passed, when the window is
// closed. Windows: a system-modal message box on a desktop of its own, which
// only Administrators and SYSTEM may open (question_desktop_win32.h), shown
// in place of the user's desktop while it is asked; afterwards the desktop
// that had the input gets it back, whatever the answer. An error, which
// counts as no, when no window can be shown: the desktop cannot be made or
// switched to (no interactive session, a service, the secure desktop of
// Windows in front, a system that only pretends to switch). Other systems ask the simulated machine
// ($BMP_SIM_STATE), which records the question in "questions.jsonl" and answers with OK unless its
// file "answer" says "cancel", "unanswered" or "no-desktop" (an error), or
// "pending": then the question waits for what the file says next; without a
// simulated machine the answer is OK.
Result<Answer> askToProceed(const std::string& title, const std::string& text,
                            std::chrono::milliseconds limit,
                            std::chrono::milliseconds okDelay = kOkDelay);

// Tells `text` in a window of this process titled `title`, with one button,
// OK; returns when the user has closed it. Its text can be copied (Windows
// copies a message box's text with Ctrl+C). Windows: a topmost message box
// of the calling thread; an error when it cannot be shown (no desktop).
// Other systems record it on the simulated machine ($BMP_SIM_STATE) in
// "notices.jsonl" and return at once; without a simulated machine the text
// goes to standard error.
Status showNotice(const std::string& title, const std::string& text);

}  // namespace os
