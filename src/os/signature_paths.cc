// The form of a program's path, taken apart the same way on every system,
// so that the rules for paths on the network are tested everywhere.
#include "os/signature.h"

namespace os {
namespace {

bool separator(char c) { return c == '\\' || c == '/'; }

bool letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool startsWithFold(std::string_view s, std::string_view prefix) {
  if (s.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    char a = s[i], b = prefix[i];
    if (a >= 'a' && a <= 'z') a = static_cast<char>(a - 'a' + 'A');
    if (separator(a) && separator(b)) continue;
    if (a != b) return false;
  }
  return true;
}

// "C:\..." (a separator after the colon): an absolute drive path.
bool drivePath(std::string_view s) {
  return s.size() >= 3 && letter(s[0]) && s[1] == ':' && separator(s[2]);
}

}  // namespace

PathVolume pathVolume(std::string_view path) {
  PathVolume out;
  if (path.size() >= 2 && separator(path[0]) && separator(path[1])) {
    // "\\?\" and "\\.\" name devices and volumes; only their drive and UNC
    // forms are taken apart. Any other path that starts with two
    // separators names a server.
    if (path.size() >= 4 && (path[2] == '?' || path[2] == '.') && separator(path[3])) {
      const std::string_view rest = path.substr(4);
      if (startsWithFold(rest, "UNC\\")) {
        out.kind = PathVolume::Kind::share;
      } else if (drivePath(rest)) {
        out.kind = PathVolume::Kind::drive;
        out.root = std::string(rest.substr(0, 2)) + "\\";
      }
      return out;
    }
    out.kind = PathVolume::Kind::share;
    return out;
  }
  if (drivePath(path)) {
    out.kind = PathVolume::Kind::drive;
    out.root = std::string(path.substr(0, 2)) + "\\";
  }
  return out;
}

}  // namespace os
