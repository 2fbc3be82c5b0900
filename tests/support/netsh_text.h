// A text with umlauts as netsh writes it into a pipe: on Windows in the
// console's OEM code page, 850 under the German locale that the Wine suites
// run in (LANG=de_DE.UTF-8, as on a German Windows); the simulated console
// writes UTF-8. The test gives both forms itself, so no code of the program
// vouches for either.
#pragma once

#include <string>

#include "os/files.h"

inline std::string asNetshWrites(const std::string& cp850, const std::string& utf8) {
  return os::pathSeparator() == '\\' ? cp850 : utf8;
}
