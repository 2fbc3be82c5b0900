// Engine mode of the powershell.exe stand-in: a real PowerShell 7 (the .NET
// tool) runs the script exactly as the program sent it. The Windows-only
// commands come from the simulator's modules in the engine's own
// $PSHOME/Modules (sim/pwsh); Get-Process and Start-Process, which no module
// can replace, come from the process block that the engine runs first.
//
// The state file engine.json switches the mode on and says where everything
// is: {"pwsh": the engine, "dotnetRoot": the .NET installation it runs on,
// "block": the process block}. The engine gets its settings from there, never
// from inherited DOTNET_ variables.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/state.h"

namespace sim {

struct Engine {
  std::string pwsh, dotnetRoot, block;
};

// The engine named by the state folder, or nullopt for the native stand-in.
std::optional<Engine> engineOf(const State& state);

// Runs the program's command line (its six arguments, unchanged) in the
// engine after the process block. The engine writes to our standard output
// and error; returns its exit code.
int runInEngine(const Engine& engine, const State& state, const std::vector<std::string>& args);

// Parses `script` with the engine's own parser and runs nothing of it. Ends
// the stand-in with the parse errors when there are any.
void parseInEngine(const Engine& engine, const std::string& script);

}  // namespace sim
