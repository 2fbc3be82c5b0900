// The log file and the single exit path, shared by every thread.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace core {

// The data folder: "Brandmauer-Posten" under the user's LocalAppData
// (os::localAppDataFolder), or under the system's temporary folder when
// that is unknown.
std::string dataFolder();

// Opens log.txt in the data folder for appending (a file over 256 KiB is
// first cut to nothing), by the rules of os::DataFolder. Never fails
// visibly: without a file, entries go to standard error.
void initLog();

// The same in `folder` instead of the data folder.
void initLog(const std::string& folder);

// Writes one entry, prefixed with the local date and time, in one piece. A
// line feed ends it unless the message already ends with one.
void logEntry(std::string_view message);

// The prefix of an entry: "YYYY/MM/DD HH:MM:SS ".
std::string logPrefix();

// Writes "Programm endet (<code>): <reason>" and ends the process at once.
// Callers racing each other: the first ends the process.
[[noreturn]] void quit(int code, const std::string& reason);

// Ends the process with an exit code and a reason: `quit` in the program, a
// recorder in tests. The adapter and the server take one of these, so that
// nothing below main ends the process by itself.
using QuitFn = std::function<void(int code, const std::string& reason)>;

}  // namespace core
