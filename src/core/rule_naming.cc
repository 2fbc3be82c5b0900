#include "core/rule_naming.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "base/hex.h"
#include "os/crypto.h"
#include "text/unicode.h"

namespace core {

namespace {

using namespace std::string_view_literals;

// Left out of the displayed base name: characters that are wildcards or
// quotes to netsh and PowerShell.
constexpr std::string_view kRemovedFromBase = "*?[]'\"|"sv;

// A name holding one of these, or a line break or NUL, is refused before
// anything is deleted by it.
constexpr std::string_view kForbiddenInName = "*?[]'\""sv;

constexpr size_t kMaxRuleName = 260;

}  // namespace

std::string_view baseName(std::string_view path) {
  const size_t sep = path.find_last_of("\\/");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

std::string ruleName(std::string_view path) {
  std::string name(rulePrefix);
  for (char c : baseName(path)) {
    if (kRemovedFromBase.find(c) == std::string_view::npos) name += c;
  }
  const std::array<uint8_t, 20> digest = os::sha1(text::toLowerSimple(path));
  name += " (";
  for (int k = 0; k < 4; ++k) appendHex(name, digest[k]);
  name += ')';
  return name;
}

bool validRuleName(std::string_view name) {
  return name.substr(0, rulePrefix.size()) == rulePrefix && name.size() <= kMaxRuleName &&
         name.find_first_of(kForbiddenInName) == std::string_view::npos &&
         !holdsLineBreakOrNul(name);
}

bool holdsLineBreakOrNul(std::string_view text) {
  return std::ranges::any_of(text, [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

}  // namespace core
