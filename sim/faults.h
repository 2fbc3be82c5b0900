// Answering as a stand-in: a normal answer, bent by the operation's fault.
#pragma once

#include <string>
#include <string_view>

#include "sim/state.h"

namespace sim {

// Waits the fault's delay, beating the operation's heartbeat every 50 ms.
void delay(const State& state, std::string_view op, const Fault& fault);

// Writes `out` (or the fault's replacement, behind a byte-order mark when
// asked) to standard output, the fault's error text to standard error, and
// returns the exit code to end with: `code` unless the fault replaces it.
int answer(const Fault& fault, std::string_view out, int code);

// PowerShell's serialized error stream for these error strings.
std::string clixml(const std::vector<std::string>& errors);

}  // namespace sim
