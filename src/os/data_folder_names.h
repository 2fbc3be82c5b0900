// What both systems' DataFolder share: the rules for the names of its files,
// its refusals, and the bounded read of a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "base/hex.h"
#include "base/result.h"
#include "os/crypto.h"

namespace os::data_folder {

// A bare file name: not empty, no separator of either system, no ':' (an
// alternate data stream on Windows), no NUL, not "." or "..".
inline Status checkName(const std::string& name) {
  if (name.empty() || name == "." || name == ".." ||
      name.find_first_of(std::string("/\\:\0", 4)) != std::string::npos) {
    return fail("\"" + name + "\": kein einfacher Dateiname");
  }
  return {};
}

inline Error linkRefused(const std::string& path) {
  return fail(path + ": ist eine Verknüpfung (Junction oder symbolischer Link), nicht verwendet");
}

inline Error hardLinkRefused(const std::string& path) {
  return fail(path + ": hat mehrere Namen (harte Verknüpfung), nicht verwendet");
}

inline Error elsewhereRefused(const std::string& path, const std::string& finalPath) {
  return fail(path + ": führt nach " + finalPath + ", nicht verwendet");
}

inline Error foreignOwner(const std::string& path) {
  return fail(path + ": gehört nicht den Administratoren, nicht verwendet");
}

inline Error othersMayWrite(const std::string& path) {
  return fail(path + ": auch andere als Administratoren dürfen hier schreiben, nicht verwendet");
}

inline Error notAFile(const std::string& path) {
  return fail(path + ": keine gewöhnliche Datei, nicht verwendet");
}

// 16 hexadecimal digits from the system's random source; `fallback` in
// decimal when that fails. The temporary file is created only when no file
// of its name exists, so a repeated text fails that one write, nothing more.
inline std::string uniqueText(uint64_t fallback) {
  uint8_t raw[8];
  if (!randomBytes(raw, sizeof raw).ok()) return std::to_string(fallback);
  std::string out;
  for (uint8_t b : raw) appendHex(out, b);
  return out;
}

// The name of the temporary file that replace() writes before it takes the
// name: beside it, unique per attempt.
inline std::string temporaryName(const std::string& name, const std::string& unique) {
  return name + "." + unique + ".neu";
}

// The name under which a folder that someone else made first is set aside
// (DataFolder::setAsideForeign).
inline std::string foreignName(const std::string& name, const std::string& unique) {
  return name + ".fremd-" + unique;
}

inline Error passesTheRules(const std::string& path) {
  return fail(path + ": erfüllt die Regeln, nicht verschoben");
}

// The whole content of an opened file, read through `readSome(buffer, size)`
// (the bytes read, 0 at the end, or an error), of which no more than
// `maxSize` + 1 bytes are kept: the caller sees that the file is too large.
template <typename ReadSome>
Result<std::optional<std::string>> readBounded(ReadSome readSome, size_t maxSize) {
  std::string content;
  char buf[65536];
  for (;;) {
    Result<size_t> n = readSome(buf, sizeof buf);
    if (!n.ok()) return n.error();
    if (n.value() == 0) break;
    content.append(buf, n.value());
    if (content.size() > maxSize) {
      content.resize(maxSize + 1);
      break;
    }
  }
  return std::optional<std::string>(std::move(content));
}

}  // namespace os::data_folder
