// The system-independent pieces of the OS layer: Windows argument quoting,
// UTF-8/UTF-16 conversion and the children's environment, tested on every
// system.
#include <cstdint>

#include "core/utf8.h"
#include "os/os.h"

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

std::u16string utf8ToUtf16(std::string_view s) {
  std::u16string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    const int len = utf8::decode(s, i, &cp);
    if (len == 0) cp = 0xFFFD;  // one byte that is not well-formed
    i += len == 0 ? 1 : len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

std::string utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t cp = s[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = 0xFFFD;  // a lone surrogate
    }
    utf8::append(out, cp);
  }
  return out;
}

// ---- the children's environment -----------------------------------------

namespace {

bool equalAsciiFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool startsWithAsciiFold(std::string_view s, std::string_view prefix) {
  return s.size() >= prefix.size() && equalAsciiFold(s.substr(0, prefix.size()), prefix);
}

}  // namespace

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
