// The operations through which the core reaches Windows, and the two
// records they return. The core relies on this contract alone; the adapter
// (windows_platform.h) implements it with PowerShell, netsh and the browser,
// and the server tests replace it with a fake.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace core {

// One established TCP connection as the connection scan reports it: one row
// per connection, not per process, duplicates kept. The scan takes a
// process's path from the process itself, which can name any file; the
// adapter then asks the system for the image of each process and puts its
// answer in Path (and the maker's texts of that file in Company and Desc).
struct rawConn {
  int64_t PID = 0;      // "procid"
  std::string Name;     // "name": process name without extension, may be empty
  std::string Path;     // "path": executable path, empty when unreadable
  std::string Company;  // "company"
  std::string Desc;     // "desc"
  bool Window = false;  // "window": the process has a main window
  std::string Remote;   // "remote": IPv4 dotted or IPv6 text, zone kept
  int64_t Port = 0;     // "port"
  // Not in the scan's JSON; set by the adapter after asking the system:
  std::string Claimed;       // the path the process named, when the system names another
  bool Unconfirmed = false;  // the system could not be asked (no access, process gone):
                             // Path is only the process's own word
};

// One firewall rule whose display name matches the tool's listing filter.
struct Rule {
  std::string Name;      // "name": display name
  std::string Path;      // "path": program of the application filter, may be empty
  bool Enabled = false;  // "enabled"
};

// The refusal of a path that must never reach a command line or the log.
inline constexpr std::string_view kInvalidPath = "ungültiger Pfad";

// What a lift of blocks would remove, as the user is asked about it: the
// blocks of one program by its path, one rule by its name, or all `count`
// rules of the tool. Exactly one of the three is set.
struct UnblockQuestion {
  std::string path;  // the program's full path
  std::string rule;  // a rule's display name
  size_t count = 0;  // all rules of the tool: how many
};

// What addBlock did: made the rule, or found one of that name and left it.
enum class BlockOutcome {
  created,
  existed,
};

// The user's answer to an UnblockQuestion.
enum class Consent {
  given,       // the user chose to lift the blocks
  refused,     // the safe answer, or the window was closed
  unanswered,  // nobody answered within kConfirmLimit
};

// How long a question about lifting blocks waits for its answer.
inline constexpr std::chrono::seconds kConfirmLimit{90};

class Platform {
 public:
  virtual ~Platform() = default;

  // Every established TCP connection of the machine. An empty list is a valid
  // answer. Abandoned after 40 seconds.
  virtual Result<std::vector<rawConn>> rawScan() = 0;

  // Every firewall rule whose display name begins with ruleStem
  // (core/rule_naming.h) in any letter case, with its program path and
  // enabled state. Abandoned after 30 seconds.
  virtual Result<std::vector<Rule>> listRules() = 0;

  // Makes sure a rule named `name` exists; when it has to create it, the rule
  // blocks `path` outbound for all profiles (`created`). An existing rule of
  // that name is left untouched (`existed`), whatever program it names: the
  // caller decides whether it stands for `path`. A path that pathVerdict
  // (block_policy.h) refuses is refused with its message, before anything
  // runs.
  virtual Result<BlockOutcome> addBlock(const std::string& path, const std::string& name) = 0;

  // Deletes the rule or rules with display name `name`.
  virtual Status removeRule(const std::string& name) = 0;

  // Whether the process runs with administrator rights; false when the test
  // fails or takes longer than 20 seconds.
  virtual bool isAdmin() = 0;

  // Starts an elevated copy of this executable with the single argument
  // "-elevated". Success means the copy was started and the caller should end.
  virtual Status relaunchElevated() = 0;

  // Shows `url` in a chromeless app window (or the default browser). When the
  // app window closes more than 5 seconds after its start, the process ends
  // through the quit function the adapter was built with. When no window
  // shows the page, a notice tells the user the URL. Never fails.
  // `toDefaultBrowser` is called once, before the URL is handed to the
  // default browser, whose cookies every program serving on the loopback
  // address can read, or named in that notice, from where it may go to any
  // browser; it is not called when the app window shows the page.
  virtual void openUI(const std::string& url, const std::function<void()>& toDefaultBrowser) = 0;

  // Asks the user at this computer's screen whether the blocks that
  // `question` names may be lifted, in a window of this very process: a
  // program with lesser rights, which may hold the page and its token, can
  // neither answer that window nor close it. The window names the program
  // (base name and full path), the rule, or the number of all blocks; it
  // stays above other windows, and its preselected answer, like Escape and
  // closing it, lifts nothing. A window left unanswered for kConfirmLimit
  // closes, and the answer is `unanswered`. Blocks the calling thread until
  // then. An error when no window can be shown (no desktop). The caller
  // asks one question at a time.
  virtual Result<Consent> confirmUnblock(const UnblockQuestion& question) = 0;
};

}  // namespace core
