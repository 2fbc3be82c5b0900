// The running process: its start, streams, command line, environment, own
// path and the local time. process_win32.cc and process_posix.cc.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace os {

// Called first thing in main: standard streams in binary mode, sockets ready.
void initProcess();

// Sets SystemRoot and windir of the process, and so of every child it
// starts, to the Windows folder that the system reports
// (GetSystemWindowsDirectoryW). The user's own variables of these names
// reach an elevated process, and the system builds paths of its own DLLs
// from them. Called in main before initProcess, before any socket. Does
// nothing where there is no such system: the Linux build takes the
// simulated machine's SystemRoot as it is.
void takeSystemVariablesFromSystem();

// The files of every module (DLL, shared library, the executable) mapped
// into this process, as the system shows them; the simulator's stand-ins
// record them.
std::vector<std::string> loadedModules();

// Ends the process at once with `code`: no destructors, no flushing of C
// streams, running threads and child processes left as they are.
[[noreturn]] void exitNow(int code);

// Writes to standard output / error unbuffered. A missing or closed stream
// (a windowed program has none) makes the write fail quietly.
void writeStdout(std::string_view bytes);
void writeStderr(std::string_view bytes);

// The command-line arguments as UTF-8, the program's own path first. On
// Windows they are read from the wide command line, not from argv.
std::vector<std::string> commandLine(int argc, char** argv);

// Hands memory that the allocator keeps free back to the system, where it
// can; called when the program falls idle.
void releaseFreeMemory();

// A readable stack trace of the calling thread, ending with a line feed.
std::string stackTrace();

// The variable's value, empty when unset. Names are case-insensitive on
// Windows, as the system has them.
std::string getEnv(const std::string& name);
void setEnv(const std::string& name, const std::string& value);

// Every variable of the process's environment, in the system's order.
std::vector<std::pair<std::string, std::string>> environment();

// The full path of the running executable.
Result<std::string> executablePath();

struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime localNow();

}  // namespace os
