// The maker's texts of a program file, from its version resource: what the
// file itself says, as Explorer shows it. One file per system implements it
// (version_text_win32.cc, version_text_posix.cc), chosen by the build.
#pragma once

#include <string>

namespace os {

struct VersionText {
  std::string company;  // CompanyName; empty when absent
  std::string desc;     // FileDescription; empty when absent

  bool operator==(const VersionText&) const = default;
};

// The texts of `path`'s version resource in its first listed language (else
// US English). Both empty when the file has no resource or cannot be read.
// Windows: version.dll, loaded at run time from System32 only. Elsewhere the
// simulated machine supplies them (sim/README.md).
VersionText versionText(const std::string& path);

}  // namespace os
