// The rules for the names and refusals of the data folder's files, shared by
// both systems' DataFolder.
#pragma once

#include <string>

#include "core/result.h"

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

inline Error notAFile(const std::string& path) {
  return fail(path + ": keine gewöhnliche Datei, nicht verwendet");
}

// The name of the temporary file that replace() writes before it takes the
// name: beside it, unique per attempt.
inline std::string temporaryName(const std::string& name, const std::string& unique) {
  return name + "." + unique + ".neu";
}

}  // namespace os::data_folder
