// The PowerShell scripts the adapter runs. psRun puts its prelude in front of
// each; the multi-line scripts begin and end with a line feed.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Prints True or False: whether the process runs with administrator rights.
extern const std::string_view kAdminScript;

// Prints every established TCP connection as one JSON array of objects with
// procid, name, path, company, desc, window, remote and port. Each owning
// process is looked up once; a property that cannot be read stays null (the
// name empty, the window flag false).
extern const std::string_view kScanScript;

// Prints the firewall rules whose display name matches
// 'TQ-Brandmauerposten*' as one JSON array of objects with name, path (the
// application filter's program, empty when there is none) and enabled.
extern const std::string_view kRulesScript;

// `text` as the inside of a PowerShell single-quoted string: every single
// quotation mark PowerShell recognises (' and U+2018 to U+201B) doubled.
std::string psQuote(std::string_view text);

// Starts `exePath` elevated (RunAs) with the single argument -elevated; exits
// with 1 when the user declines or the start fails.
std::string relaunchScript(std::string_view exePath);

}  // namespace platform
