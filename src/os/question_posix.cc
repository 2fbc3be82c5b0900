// The question on the simulated machine: the state folder ($BMP_SIM_STATE)
// records it and holds the answer, as a user at its screen would give it.
//
//   questions.jsonl  one {"title","text"} per question, oldest first
//   answer           "cancel", "unanswered", or "no-desktop" (no window can
//                    be shown); "pending": the question waits, as long as
//                    the file says so or until the limit (then unanswered),
//                    for the answer the file says next; anything else, or no
//                    file: OK
//
//   notices.jsonl    one {"title","text"} per notice, oldest first
//
// Without a simulated machine there is nobody to ask, and the answer is OK:
// the Linux build is for development, the demo and tests.
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "os/files.h"
#include "os/process.h"
#include "os/question.h"

namespace os {
namespace {

// `text` as a JSON string, for the record.
std::string jsonString(const std::string& text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20) {
      static const char hex[] = "0123456789abcdef";
      out += "\\u00";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += char(c);
    }
  }
  return out + "\"";
}

std::string firstWord(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string word;
  in >> word;
  return word;
}

// Appends `title` and `text` as one JSON line to `name` in the state folder.
Status record(const std::string& state, const std::string& name, const std::string& title,
              const std::string& text) {
  const std::string line =
      "{\"title\":" + jsonString(title) + ",\"text\":" + jsonString(text) + "}\n";
  const std::string file = joinPath(state, name);
  const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0 || ::write(fd, line.data(), line.size()) != ssize_t(line.size())) {
    if (fd >= 0) ::close(fd);
    return fail("nicht aufgezeichnet: " + file);
  }
  ::close(fd);
  return {};
}

}  // namespace

Result<Answer> askToProceed(const std::string& title, const std::string& text,
                            std::chrono::milliseconds limit, std::chrono::milliseconds) {
  const std::string state = getEnv("BMP_SIM_STATE");
  if (state.empty()) return Answer::proceed;
  if (Status st = record(state, "questions.jsonl", title, text); !st.ok()) {
    return fail("Rückfrage " + st.message());
  }
  // Real time: the simulated user at the screen takes it, not the program.
  const auto end = std::chrono::steady_clock::now() + limit;
  std::string answer = firstWord(joinPath(state, "answer"));
  while (answer == "pending") {
    if (std::chrono::steady_clock::now() >= end) return Answer::unanswered;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    answer = firstWord(joinPath(state, "answer"));
  }
  if (answer == "cancel") return Answer::cancel;
  if (answer == "unanswered") return Answer::unanswered;
  if (answer == "no-desktop") return fail("Kein Desktop für die Rückfrage");
  return Answer::proceed;
}

Status showNotice(const std::string& title, const std::string& text) {
  const std::string state = getEnv("BMP_SIM_STATE");
  if (state.empty()) {
    writeStderr(title + ": " + text + "\n");
    return {};
  }
  if (Status st = record(state, "notices.jsonl", title, text); !st.ok()) {
    return fail("Hinweis " + st.message());
  }
  return {};
}

}  // namespace os
