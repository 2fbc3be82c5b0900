// Which programs can be blocked, and why not: one answer for the page's
// marks, the block endpoint and the firewall adapter.
#pragma once

#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/platform.h"
#include "core/program_facts.h"

namespace core {

// Lower-case base names of the programs of Windows' services, which are
// never blocked where Windows keeps them (ProgramFacts::systemFolders).
// Anywhere else the name protects nothing: any program of the user can take
// it.
inline constexpr std::array<std::string_view, 8> protectedNames = {
    "svchost.exe", "system",    "lsass.exe", "services.exe",
    "wininit.exe", "csrss.exe", "smss.exe",  "winlogon.exe"};

// Why the firewall cannot take a path as written when it holds a "%".
inline constexpr std::string_view kPercentInPath =
    "Pfade mit % sperrt die Windows-Firewall nicht zuverlässig (sie liest %NAME% als "
    "Umgebungsvariable)";

// Why a program cannot be blocked, the first that applies in this order.
enum class BlockRefusal {
  none,        // it can be blocked
  unwritable,  // the path holds CR, LF or NUL: it would break a log line or a command line
  noPath,      // protected: a system process without a path
  service,     // protected: an important Windows service, by its base name in a system folder
  self,        // protected: this program's own executable
  quote,       // the path holds a double quote, which netsh cannot take
  percent,     // the path holds a "%": the firewall reads %NAME% in it as a variable
};

// The policy's answer for one path. Both texts are German and empty when the
// program can be blocked.
struct BlockVerdict {
  BlockRefusal refusal = BlockRefusal::none;
  std::string_view note;     // shown beside the program on the page
  std::string_view message;  // the refusal's error text (for the protected: the note)

  bool blockable() const { return refusal == BlockRefusal::none; }
  // Protected programs (noPath, service, self) may not be blocked by
  // decision; the others cannot be, because of how their path is written.
  bool isProtected() const;
};

// Whether the program at `path` can be blocked. facts.ownPath is this
// program's executable (compared in any letter case); empty when the system
// could not tell it. A path holding CR, LF or NUL is refused as such, before
// the protection test.
BlockVerdict blockVerdict(std::string_view path, const ProgramFacts& facts);

// The part of blockVerdict that depends on the path's text alone (unwritable,
// quote, percent): what the firewall adapter refuses to hand to netsh.
BlockVerdict pathVerdict(std::string_view path);

// Whether a program may not be blocked by decision, and the German reason
// shown beside it (empty when it may be): the empty path (a system process),
// executables whose base name is in protectedNames directly in one of
// facts.systemFolders, and this program's own executable facts.ownPath.
struct Protection {
  bool Protected = false;
  std::string Note;
};
Protection protection(std::string_view path, const ProgramFacts& facts);

// Whether `path` bears the base name of a Windows service (protectedNames)
// outside the folders where Windows keeps them: such a program can be
// blocked, and the page warns of its name.
bool bearsServiceName(std::string_view path, const ProgramFacts& facts);

// The lower-cased paths of the enabled rules among `rules`: a program is
// blocked when its lower-cased path is in this set.
using BlockedPaths = std::unordered_set<std::string>;
BlockedPaths blockedPaths(const std::vector<Rule>& rules);

// The marks a program carries in the scan's and the history's replies.
struct BlockMarks {
  bool Blocked = false;      // "blocked": its lower-cased path is in `blocked`
  bool Protected = false;    // "protected": may not be blocked by decision
  std::string_view Note;     // "note": why protected; empty otherwise
  std::string_view Refusal;  // "blockRefusal": why it cannot be blocked when it is
                             // not protected; empty otherwise
  bool ServiceName = false;  // "serviceName": bearsServiceName
};
// The marks of the program at `path`; `lowerPath` is text::toLowerSimple(path),
// which the caller has at hand.
BlockMarks blockMarks(std::string_view path, const std::string& lowerPath,
                      const BlockedPaths& blocked, const ProgramFacts& facts);

}  // namespace core
