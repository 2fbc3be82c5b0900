#include "windows/powershell.h"

#include <algorithm>
#include <cstdint>

#include "base/utf16.h"
#include "os/child.h"
#include "windows/run_child.h"
#include "windows/system_programs.h"
#include "windows/text.h"

namespace windows {

namespace {

constexpr std::string_view kClixmlMark = "#< CLIXML";
constexpr std::string_view kErrorOpen = "<S S=\"Error\">";
constexpr std::string_view kErrorClose = "</S>";
constexpr size_t kErrorCut = 300;

// The escapes PowerShell writes into CLIXML strings, replaced in one pass
// from left to right.
struct Replacement {
  std::string_view from, to;
};
constexpr Replacement kUnescape[] = {
    {"_x000D_", ""}, {"_x000A_", " "}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"},
};

std::string unescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const size_t next = std::min(s.find('_', i), s.find('&', i));
    if (next == std::string_view::npos) {
      out += s.substr(i);
      break;
    }
    out += s.substr(i, next - i);
    i = next;
    bool replaced = false;
    for (const Replacement& r : kUnescape) {
      if (s.substr(i).starts_with(r.from)) {
        out += r.to;
        i += r.from.size();
        replaced = true;
        break;
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

// Whether an error string says something: position markers of PowerShell's
// error display begin with "+" or "~".
bool isMessage(std::string_view s) { return !s.empty() && s.front() != '+' && s.front() != '~'; }

std::string exitText(const os::ExitState& exit) {
  if (exit.exited) return "exit status " + std::to_string(exit.code);
  return exit.failure;
}

}  // namespace

std::string base64(std::string_view bytes) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (size_t i = 0; i < bytes.size(); i += 3) {
    const size_t n = std::min<size_t>(3, bytes.size() - i);
    uint32_t group = 0;
    for (size_t k = 0; k < 3; ++k) {
      group <<= 8;
      if (k < n) group |= static_cast<uint8_t>(bytes[i + k]);
    }
    for (size_t k = 0; k < 4; ++k) {
      out += k <= n ? kAlphabet[(group >> (18 - 6 * k)) & 0x3F] : '=';
    }
  }
  return out;
}

std::string encodeCommand(std::string_view script) {
  std::string text(kPrelude);
  text += script;
  std::string le;
  for (char16_t unit : utf8ToUtf16(text)) {
    le += static_cast<char>(unit & 0xFF);
    le += static_cast<char>(unit >> 8);
  }
  return base64(le);
}

std::vector<std::string> psArgs(std::string_view script) {
  return {"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
          "Bypass",     "-EncodedCommand", encodeCommand(script)};
}

Result<std::string> psRun(std::string_view script, std::chrono::milliseconds limit) {
  const Result<std::string> program = powershellPath();
  if (!program.ok()) return program.error();
  const Result<std::string> modules = psModulePath();
  if (!modules.ok()) return modules.error();

  ChildOptions options;
  options.hidden = true;
  options.limit = limit;
  // Modules from the user's own folders would load into PowerShell with the
  // rights of the administrator copy.
  options.environment = {{"PSModulePath", modules.value()}};
  auto run = runChild(program.value(), psArgs(script), options);
  if (!run.ok()) return run.error();
  ChildResult& r = run.value();
  if (r.timedOut) return fail(std::string(kPowerShellTimeout));
  if (r.exit.exited && r.exit.code == 0) return std::move(r.out);

  std::string text = cleanPSError(trimSpace(r.err));
  if (text.empty()) text = std::string(trimSpace(r.out));
  if (text.empty()) text = exitText(r.exit);
  return fail(std::move(text));
}

std::string cleanPSError(std::string_view s) {
  if (!s.starts_with(kClixmlMark)) return std::string(s);
  // Each error string runs from its opening tag to the first closing tag
  // after it. Searched by hand: a backtracking regex engine recurses per
  // character and overflows the stack on large error streams.
  size_t pos = 0;
  while (true) {
    const size_t open = s.find(kErrorOpen, pos);
    if (open == std::string_view::npos) break;
    const size_t begin = open + kErrorOpen.size();
    const size_t close = s.find(kErrorClose, begin);
    if (close == std::string_view::npos) break;
    pos = close + kErrorClose.size();
    const std::string text = unescape(s.substr(begin, close - begin));
    const std::string_view line = trimSpace(text);
    if (isMessage(line)) return cutBytes(line, kErrorCut);
  }
  return "PowerShell-Fehler";
}

}  // namespace windows
