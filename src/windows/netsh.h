// Creating and deleting the program's firewall rules with netsh.exe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/platform.h"

namespace windows {

// The publisher's web domain, named in the description of every rule.
inline constexpr std::string_view kPublisherDomain = "brandmauer-posten.de";

// netsh.exe in the system folder; empty when the system folder is unknown,
// which makes every run fail.
std::string netshPath();

struct NetshRun {
  // Both streams as written, decoded from the console's code page into UTF-8
  // (os::consoleTextToUtf8), Unicode white space trimmed.
  std::string output;
  int64_t code = -1;  // 0 on success; -1 when netsh did not start or end normally
  bool failed = true;
};

// Runs netsh with `args`, hidden, without a time limit.
NetshRun runNetsh(const std::vector<std::string>& args);

std::vector<std::string> showRuleArgs(const std::string& name);
std::vector<std::string> addRuleArgs(const std::string& name, const std::string& path);
std::vector<std::string> deleteRuleArgs(const std::string& name);

// Makes sure a rule named `name` exists, creating an outbound block rule for
// `path` in all profiles when there is none, and checks that it is there
// afterwards (`created`). An existing rule of that name is left as it is
// (`existed`): netsh's listing of it does not say for which program. A path that
// core::pathVerdict refuses (CR, LF, NUL, a double quote or a "%") fails with
// its message and starts no netsh. Calls for the same name are serialised,
// so two concurrent calls create one rule.
Result<core::BlockOutcome> addBlock(const std::string& path, const std::string& name);

// Deletes every rule with the display name `name`.
Status removeRule(const std::string& name);

// `text` on one line with single blanks, cut after 200 bytes with " …".
std::string shorten(std::string_view text);

}  // namespace windows
