// The pieces of child processes that are the same on every system: Windows
// argument quoting and the children's environment, tested on every system.
#include <cstdint>

#include "base/ascii.h"
#include "os/child.h"

namespace os {

std::string quoteArgument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\"") == std::string::npos) return arg;
  const bool enclose = arg.empty() || arg.find_first_of(" \t") != std::string::npos;
  std::string out;
  if (enclose) out += '"';
  size_t backslashes = 0;
  for (char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
      out += '"';
    } else {
      out.append(backslashes, '\\');
      out += c;
    }
    backslashes = 0;
  }
  // Backslashes before the closing quote are doubled; without a closing quote
  // they stand as they are.
  out.append(enclose ? backslashes * 2 : backslashes, '\\');
  if (enclose) out += '"';
  return out;
}

// ---- child processes ----------------------------------------------------

bool holdsNul(const std::string& program, const std::vector<std::string>& args) {
  if (program.find('\0') != std::string::npos) return true;
  for (const std::string& a : args) {
    if (a.find('\0') != std::string::npos) return true;
  }
  return false;
}

// ---- the children's environment -----------------------------------------

bool loadsCode(std::string_view name) {
  // The .NET profiler and app-domain hooks, and every runtime setting: any of
  // them can name a DLL or an assembly that the runtime then loads.
  if (equalAsciiFold(name, "COR_ENABLE_PROFILING")) return true;
  for (std::string_view prefix :
       {"COR_PROFILER", "APPDOMAIN_MANAGER_", "COMPlus_", "DOTNET_", "CORECLR_"}) {
    if (startsWithAsciiFold(name, prefix)) return true;
  }
  return false;
}

std::vector<std::pair<std::string, std::string>> childEnvironment(
    const std::vector<std::pair<std::string, std::string>>& current,
    const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& entry : current) {
    if (loadsCode(entry.first)) continue;
    bool replaced = false;
    for (const auto& s : set) replaced = replaced || equalAsciiFold(s.first, entry.first);
    if (!replaced) out.push_back(entry);
  }
  out.insert(out.end(), set.begin(), set.end());
  return out;
}

}  // namespace os
