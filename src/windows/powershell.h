// The one way the adapter runs Windows PowerShell: a script behind a fixed
// prelude, encoded on the command line, hidden, under a time limit; and the
// decoding of the JSON lists the read scripts print.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/platform.h"

namespace windows {

// Put in front of every script, without a separator of its own: UTF-8
// console output and no progress records.
inline constexpr std::string_view kPrelude =
    "[Console]::OutputEncoding=[System.Text.Encoding]::UTF8; "
    "$ProgressPreference='SilentlyContinue'; ";

inline constexpr std::string_view kPowerShellTimeout = "Zeitüberschreitung bei PowerShell";

// Standard Base64 (RFC 4648 alphabet, "=" padding, no line breaks).
std::string base64(std::string_view bytes);

// The argument of -EncodedCommand: the prelude and `script` as UTF-16LE
// without a byte-order mark, in Base64.
std::string encodeCommand(std::string_view script);

// The six arguments PowerShell is started with.
std::vector<std::string> psArgs(std::string_view script);

// Runs `script` in the system's powershell.exe (powershellPath), with
// PSModulePath naming the system's module folder alone. Returns what the
// script wrote to standard output, byte for byte, when PowerShell exits with
// 0. Otherwise an error: the start failure's text; kPowerShellTimeout when
// `limit` passed first (the process is killed and any output discarded); or
// the first non-empty of the cleaned standard error, the trimmed standard
// output and the exit state ("exit status N").
Result<std::string> psRun(std::string_view script, std::chrono::milliseconds limit);

// One readable line from PowerShell's error stream. Text that is not CLIXML
// comes back unchanged; from CLIXML the first error string that is not a
// position marker ("+ ...", "~~~") is taken, unescaped and cut to 300 bytes,
// or "PowerShell-Fehler" when there is none.
std::string cleanPSError(std::string_view s);

// Decodes a script's JSON output into records: one leading UTF-8 byte-order
// mark dropped, empty output or "null" as an empty list, a single object as a
// list of one. Keys match without regard to case (simple case folding),
// unknown keys are ignored, null gives the field's empty value, and a value of
// the wrong type fails the whole list. Instantiated for rawConn and Rule.
template <typename T>
Result<std::vector<T>> parseList(std::string_view output);

}  // namespace windows
