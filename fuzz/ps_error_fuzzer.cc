// cleanPSError on arbitrary error streams: plain text passes whole; from
// CLIXML comes one trimmed message line of at most 300 bytes plus the cut
// marker, or the fixed fallback text.
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "windows/powershell.h"

namespace {

constexpr std::string_view kMark = "#< CLIXML";
constexpr std::string_view kCut = " \xE2\x80\xA6";  // " …"
constexpr size_t kLimit = 300;

bool asciiSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string s(reinterpret_cast<const char*>(data), size);
  const std::string out = windows::cleanPSError(s);
  if (!s.starts_with(kMark)) {
    fuzz::check(out == s, "plain error text was changed", s);
    return 0;
  }
  fuzz::check(out.size() <= kLimit + kCut.size(), "cleaned CLIXML error is too long", out);
  fuzz::check(!out.empty(), "cleaned CLIXML error is empty", s);
  if (out.size() > kLimit) {
    fuzz::check(out.size() == kLimit + kCut.size() && out.ends_with(kCut),
                "a long message was not cut to 300 bytes and the marker", out);
    return 0;
  }
  if (out == "PowerShell-Fehler") return 0;
  fuzz::check(out.front() != '+' && out.front() != '~', "a position marker was taken", out);
  fuzz::check(!asciiSpace(out.front()) && !asciiSpace(out.back()), "message is not trimmed", out);
  if (s.find_first_of("&_") == std::string::npos) {
    // Nothing to unescape: the message is a piece of one error string, which
    // ends at the first closing tag after its opening one.
    fuzz::check(s.find(out) != std::string::npos, "message text does not come from the input", out);
    fuzz::check(out.find("</S>") == std::string::npos,
                "message runs over the end of its error string", out);
  }
  return 0;
}
