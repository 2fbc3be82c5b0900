// The names of the firewall rules this program creates. Which programs may
// not be blocked is the block policy's (block_policy.h).
#pragma once

#include <string>
#include <string_view>

namespace core {

// Every rule name of the program begins with this text, compared byte for
// byte.
inline constexpr std::string_view rulePrefix = "TQ-Brandmauerposten - ";

// The prefix without its " - ": the rule listing asks the firewall for every
// rule whose display name begins with it, in any letter case.
inline constexpr std::string_view ruleStem = rulePrefix.substr(0, rulePrefix.size() - 3);

// The part of `path` after its last backslash or slash: the whole path when
// it has neither, empty when it ends with one.
std::string_view baseName(std::string_view path);

// The rule name for the executable at `path`: rulePrefix, the base name
// without the characters *?[]'"| , a blank, and in parentheses the first
// four bytes of the SHA-1 of the lower-cased whole path as eight lower-case
// hex digits. The same path in any letter case gives the same digits. No
// length limit.
std::string ruleName(std::string_view path);

// Whether `name` may be one of the program's rule names: it begins with
// rulePrefix, is at most 260 bytes long and holds none of *?[]'" CR LF NUL.
bool validRuleName(std::string_view name);

// Whether `text` holds CR, LF or NUL. Such a text would start a line of its
// own in the log or cut a command line short, so no path or rule name that
// holds one goes any further.
bool holdsLineBreakOrNul(std::string_view text);

}  // namespace core
