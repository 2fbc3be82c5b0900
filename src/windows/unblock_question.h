// The question the administrator copy asks in a window of its own before it
// lifts blocks: what a program that holds the page's token cannot answer.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "base/result.h"
#include "core/platform.h"

namespace windows {

// The window's title.
inline constexpr std::string_view kQuestionTitle = "Brandmauer-Posten: Sperre aufheben?";

// The window's text: the program by its base name and full path, the rule
// by its name, or the number of all blocks, and what the answer does.
std::string questionText(const core::UnblockQuestion& question);

// Asks the question (os::askToProceed) and tells the user's answer.
Result<core::Consent> confirmUnblock(const core::UnblockQuestion& question,
                                     std::chrono::milliseconds limit = core::kConfirmLimit);

}  // namespace windows
