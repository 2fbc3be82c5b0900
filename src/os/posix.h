// What the POSIX files of the OS layer share: the system's text for an error
// number. Included only by the *_posix.cc files.
#pragma once

#include <cstring>
#include <string>

namespace os::posix {

inline std::string errnoText(int err) { return std::strerror(err); }

}  // namespace os::posix
