// The PowerShell scripts the adapter runs. psRun puts its prelude in front of
// each; the multi-line scripts begin and end with a line feed.
#pragma once

#include <string>
#include <string_view>

namespace windows {

// Prints True or False: whether the process runs with administrator rights.
extern const std::string_view kAdminScript;

// The read scripts import the modules they use from $PSHOME by full path,
// with module autoloading off, and end with an error when an import or the
// listing itself fails.
//
// Prints every established TCP connection as one JSON array of objects with
// procid, name, path, company, desc, window, remote and port. Each owning
// process is looked up once; a property that cannot be read stays null (the
// name empty, the window flag false).
extern const std::string_view kScanScript;

// Prints the firewall rules whose display name begins with ruleStem
// (core/rule_naming.h), in any letter case, as one JSON array of objects with
// name, path (the application filter's program, empty when there is none)
// and enabled.
extern const std::string_view kRulesScript;

// `text` as the inside of a PowerShell single-quoted string: every single
// quotation mark PowerShell recognises (' and U+2018 to U+201B) doubled.
std::string psQuote(std::string_view text);

// `path` as a PowerShell wildcard pattern that matches that path and nothing
// else: the wildcard characters and the backtick escaped with a backtick, and
// the last ASCII letter or digit in a class of its own ("[e]"), so that the
// text holds a wildcard. Start-Process looks its -FilePath up as a command,
// which reads a path as a pattern (Windows PowerShell always, PowerShell 7
// when the text holds a wildcard): a folder named "a[b]" would otherwise
// start a program in "ab", and one named "[" would fail.
std::string literalPattern(std::string_view path);

// Starts `exePath` elevated (RunAs) with the single argument -elevated, with
// Start-Process from the system's own module; exits with 1 when the user
// declines or the start fails.
std::string relaunchScript(std::string_view exePath);

}  // namespace windows
