/*
 * Puts a request to lift blocks to the user as a German question and turns the answer into a
 * consent; a failed question comes back as an error instead.
 */
#include "windows/unblock_question.h"

#include "core/rule_naming.h"
#include "os/question.h"

namespace windows {

namespace {

constexpr std::string_view kOnlyYou =
    "Nur mit OK bestätigen, wenn du das eben selbst im Fenster von Brandmauer-Posten verlangt "
    "hast. „Abbrechen“, Esc und Schließen lassen alles gesperrt.";

}  // namespace

std::string questionText(const core::UnblockQuestion& question) {
  std::string text;
  // The path wins over the rule, and the count is used when both are empty: a question with path
  // and rule set names the program and leaves the rule out.
  if (!question.path.empty()) {
    text = "Die Sperre für „" + std::string(core::baseName(question.path)) + "“ aufheben?\n\n" +
           question.path + "\n\nDas Programm kann danach wieder ins Internet.";
  } else if (!question.rule.empty()) {
    text = "Die Sperre „" + question.rule +
           "“ aufheben?\n\nDas gesperrte Programm kann danach wieder ins Internet.";
  } else {
    text = "Alle " + std::to_string(question.count) +
           " Sperren von Brandmauer-Posten aufheben?\n\nDie gesperrten Programme können danach "
           "wieder ins Internet.";
  }
  return text + "\n\n" + std::string(kOnlyYou);
}

Result<core::Consent> confirmUnblock(const core::UnblockQuestion& question,
                                     std::chrono::milliseconds limit) {
  Result<os::Answer> answer =
      os::askToProceed(std::string(kQuestionTitle), questionText(question), limit);
  if (!answer.ok()) return answer.error();
  switch (answer.value()) {
    case os::Answer::proceed:
      return core::Consent::given;
    case os::Answer::unanswered:
      return core::Consent::unanswered;
    case os::Answer::cancel:
      // Shares the refusal below with any value outside the enumeration, so consent is given on
      // proceed alone.
      break;
  }
  return core::Consent::refused;
}

}  // namespace windows
