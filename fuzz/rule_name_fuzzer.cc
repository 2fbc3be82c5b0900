// ruleName and validRuleName on arbitrary paths and names.
#include <cstddef>
#include <cstdint>

#include "core/rule_naming.h"
#include "fuzz_support.h"
#include "text/unicode.h"

namespace {

constexpr std::string_view kRemoved = "*?[]'\"|";
// The explicit length keeps the NUL in the set; built from the bare literal, the view would end
// before it. Unlike kRemoved this set has CR, LF and NUL but no '|'.
constexpr std::string_view kForbidden{"*?[]'\"\r\n\0", 9};

// The limit of 260 counts bytes, prefix included, not characters.
bool referenceValid(std::string_view name) {
  return name.starts_with(core::rulePrefix) && name.size() <= 260 &&
         name.find_first_of(kForbidden) == std::string_view::npos;
}

bool lowerHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// The last path piece, cut by hand rather than by baseName.
std::string lastPiece(const std::string& path) {
  // Both separators start a new piece, so "C:\a/b.exe" gives "b.exe" and a path ending in a
  // separator gives an empty piece.
  std::string piece;
  for (char c : path) {
    if (c == '\\' || c == '/') {
      piece.clear();
    } else {
      piece += c;
    }
  }
  return piece;
}

void checkRuleName(const std::string& path) {
  const std::string name = core::ruleName(path);
  fuzz::check(name.starts_with(core::rulePrefix), "ruleName without the prefix", name);
  // "<prefix><base> (<8 hex>)"
  constexpr size_t kTail = 11;
  // Has to come before the cuts below, whose unsigned subtractions would wrap for a shorter name.
  fuzz::check(name.size() >= core::rulePrefix.size() + kTail, "ruleName too short", name);
  const std::string_view tail = std::string_view(name).substr(name.size() - kTail);
  fuzz::check(tail.starts_with(" (") && tail.ends_with(")") && lowerHex(tail.substr(2, 8)),
              "ruleName does not end in the parenthesised digits", name);
  const std::string_view base = std::string_view(name).substr(
      core::rulePrefix.size(), name.size() - core::rulePrefix.size() - kTail);
  fuzz::check(base.find_first_of(kRemoved) == std::string_view::npos,
              "ruleName kept a removed character", name);
  // The characters are dropped after the path is cut, so "C:\x\a[1].exe" must give the base
  // "a1.exe".
  std::string expected;
  for (char c : lastPiece(path)) {
    if (kRemoved.find(c) == std::string_view::npos) expected += c;
  }
  fuzz::check(base == expected, "ruleName's base name is not the cleaned last piece", name);

  // The digits depend on the lower-cased path only.
  const std::string lowered = core::ruleName(text::toLowerSimple(path));
  // Only the tail is compared, because the base name keeps the letter case of the path.
  fuzz::check(lowered.ends_with(tail), "letter case changed the digits", path);

  // Compared with the reference instead of expecting true: a path may bring in CR, LF, NUL or too
  // many bytes, and the name built from it is then invalid.
  fuzz::check(core::validRuleName(name) == referenceValid(name),
              "validRuleName misjudges a ruleName", name);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  checkRuleName(text);
  // Arbitrary bytes seldom begin with the prefix; the second form gets past that test and reaches
  // the length and character rules.
  for (const std::string& name : {text, std::string(core::rulePrefix) + text}) {
    const bool valid = core::validRuleName(name);
    fuzz::check(
        valid == referenceValid(name),
        valid ? "validRuleName accepts a forbidden name" : "validRuleName refuses a good name",
        name);
  }
  return 0;
}
