// parseList for both record kinds on arbitrary script output. Besides the
// sanitizers it checks what the decoding promises about the frame of the
// text: one leading byte-order mark and surrounding white space change
// nothing.
#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>

#include "fuzz_support.h"
#include "text/json_depth.h"
#include "windows/powershell.h"

namespace {

bool same(const core::rawConn& a, const core::rawConn& b) {
  return a.PID == b.PID && a.Name == b.Name && a.Path == b.Path && a.Company == b.Company &&
         a.Desc == b.Desc && a.Window == b.Window && a.Remote == b.Remote && a.Port == b.Port;
}

bool same(const core::Rule& a, const core::Rule& b) {
  return a.Name == b.Name && a.Path == b.Path && a.Enabled == b.Enabled;
}

template <typename T>
bool same(const Result<std::vector<T>>& a, const Result<std::vector<T>>& b) {
  if (a.ok() != b.ok()) return false;
  if (!a.ok()) return true;
  if (a.value().size() != b.value().size()) return false;
  for (size_t i = 0; i < a.value().size(); ++i) {
    if (!same(a.value()[i], b.value()[i])) return false;
  }
  return true;
}

// Whether the text, framed as parseList frames it, is JSON at all (within
// the decoder's depth limit).
bool validJson(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return true;
  std::string framed(text);
  if (text[first] == '{') framed = "[" + framed + "]";
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;
  options.max_depth = json::kMaxJsonDepth;
  boost::system::error_code ec;
  boost::json::parse(framed, ec, {}, options);
  return !ec;
}

// Valid JSON fails only for the shape of the list or the type of a value.
bool typeFailure(const std::string& message) {
  for (const char* m : {"kein Text", "kein Wahrheitswert", "keine ganze Zahl",
                        "Listeneintrag ist kein Objekt", "keine Liste"}) {
    if (message.ends_with(m)) return true;
  }
  return false;
}

template <typename T>
void checkKind(const std::string& text) {
  const auto got = windows::parseList<T>(text);
  if (!got.ok()) {
    fuzz::check(!got.message().empty(), "parseList failed without a message", text);
    fuzz::check(!validJson(text) || typeFailure(got.message()),
                "parseList refused valid JSON for its syntax", got.message() + " | " + text);
  }
  // Only one mark is dropped, so the frame checks need a text without one.
  if (text.starts_with("\xEF\xBB\xBF")) return;
  fuzz::check(same(got, windows::parseList<T>("\xEF\xBB\xBF" + text)),
              "a leading byte-order mark changed the result", text);
  fuzz::check(same(got, windows::parseList<T>(" \r\n\t" + text + "\r\n ")),
              "surrounding white space changed the result", text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkKind<core::rawConn>(text);
  checkKind<core::Rule>(text);
  return 0;
}
