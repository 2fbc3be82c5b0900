// Kernel paths of images as Win32 paths, the same on every system, so that
// the translation is tested everywhere.
#include <optional>

#include "os/process_image.h"

namespace os {
namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// `path` begins with `prefix` (ASCII letter case aside) followed by a
// backslash; the rest from that backslash on.
std::optional<std::string_view> under(std::string_view path, std::string_view prefix) {
  if (prefix.empty() || path.size() <= prefix.size() || path[prefix.size()] != '\\') return {};
  for (size_t i = 0; i < prefix.size(); ++i) {
    if (upper(path[i]) != upper(prefix[i])) return {};
  }
  return path.substr(prefix.size());
}

}  // namespace

std::string win32PathOf(std::string_view ntPath, const std::vector<DosDevice>& devices) {
  if (auto rest = under(ntPath, "\\??")) {
    const std::string_view dos = rest->substr(1);
    if (dos.size() >= 3 && dos[1] == ':' && dos[2] == '\\') return std::string(dos);
    return "";
  }
  std::string out;
  if (auto rest = under(ntPath, "\\Device\\Mup")) {
    out = '\\';
    out += *rest;
    return out;
  }
  for (const DosDevice& d : devices) {
    if (auto rest = under(ntPath, d.device)) {
      out = d.drive;
      out += *rest;
      return out;
    }
  }
  return "";
}

}  // namespace os
