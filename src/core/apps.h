// The program list of a scan: the raw connection rows grouped into one App
// per executable, with its distinct public endpoints and its flags, in the
// order in which the page lists them; and the JSON form of that list.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/block_policy.h"
#include "core/platform.h"

namespace core {

// One public remote endpoint of a program.
struct Conn {
  std::string Remote;  // "remote": the address exactly as the scan gave it
  std::string Host;    // "host": reverse-lookup name, empty when none known
  int64_t Port = 0;    // "port"
};

// One program of the list.
struct App {
  std::string Key;              // "key": lower-cased path, or "name:" + lower name
  std::string Name;             // "name": base name of the path, or the process name
  std::string Path;             // "path": as the group's first public row gave it
  std::string Company;          // "company"
  std::string Desc;             // "desc"
  bool Window = false;          // "window": a public row had a main window
  bool System = false;          // "system": the program belongs to Windows
  bool Blocked = false;         // "blocked": an enabled rule exists for the path
  bool Protected = false;       // "protected": may not be blocked
  std::string Note;             // "note": why not, empty when it may be
  std::string Refusal;          // "blockRefusal": why the firewall cannot block it when it is
                                // not protected; written only when not empty
  std::vector<Conn> Conns;      // "conns": 1 to 60 distinct endpoints, row order
  std::string Claimed;          // "claimed": the other path a process of it named itself
  bool Unconfirmed = false;     // "unconfirmed": the system could not confirm the path
  bool ServiceName = false;     // "serviceName": named like a Windows service, elsewhere
                                // than where Windows keeps them (bearsServiceName)
  bool WritableFolder = false;  // "writableFolder": under the Windows folder, in a folder
                                // standard users can write to (ProgramPlace::userWritable)
};

// At most this many endpoints are kept per program; the rest are dropped.
inline constexpr size_t kMaxConnsPerApp = 60;

// Groups `rows` (in scan order) into programs, keeping only rows whose
// remote address is public, and sorts them: other programs before Windows
// programs, windowless before windowed, more endpoints first, then by
// lower-cased name. Programs equal in all four have no defined order.
// `rules` mark a program blocked when an enabled rule names its path (in any
// letter case). Windows programs are the process "System" without a path and
// the programs under facts.windowsDir in folders standard users cannot
// write to (facts.folderTrust); never one that bears a service's name
// elsewhere, nor one a process of which named a false path or could not be
// confirmed (those are never hidden as Windows'). The block policy
// (blockMarks) decides on the path with the facts. Every Conn's Host is left
// empty. Never fails.
std::vector<App> buildApps(const std::vector<rawConn>& rows, const std::vector<Rule>& rules,
                           const ProgramFacts& facts);

// Where the program whose lower-cased path is `lowerPath` lies
// (FolderTrust::placeOf); without facts.folderTrust every folder under
// facts.windowsDir counts as Windows'.
ProgramPlace placeOf(const std::string& lowerPath, const ProgramFacts& facts);

// The Windows folder from the value of SystemRoot (c:\windows when empty),
// lower-cased, with exactly one trailing backslash.
std::string windowsDir(std::string_view systemRoot);

// JSON objects with every key present, in declared order; only an App's
// "blockRefusal" is left out when empty.
void appendJson(std::string& out, const Conn& conn);
void appendJson(std::string& out, const App& app);

// The list as a JSON array; "[]" when empty.
std::string appsJson(const std::vector<App>& apps);

}  // namespace core
