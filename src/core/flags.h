// The command line: the boolean flags -elevated and -nobrowser.
#pragma once

#include <string>
#include <vector>

namespace core {

struct Flags {
  bool elevated = false;
  bool nobrowser = false;
};

struct FlagParse {
  enum Outcome { kRun, kHelp, kBad } outcome = kRun;
  Flags flags;
  std::string message;  // kBad: what was wrong; kHelp and kBad: plus usage
};

// Parses the arguments after the program's own path. A flag is "-name",
// "--name" or "-name=value" with value one of 1 0 t f T F true false TRUE
// FALSE True False; parsing stops at the first argument that is not a flag
// and after "--". -h and -help ask for the usage.
FlagParse parseFlags(const std::vector<std::string>& args);

std::string usageText();

}  // namespace core
