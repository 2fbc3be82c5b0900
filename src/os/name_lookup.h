// Host names of an address from the system resolver. name_lookup_win32.cc
// and name_lookup_posix.cc.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace os {

// Reverse DNS for a numeric address (IPv4 or IPv6, zone allowed): the host
// names the system resolver reports, a name required. Blocks as long as the
// resolver takes.
Result<std::vector<std::string>> reverseLookup(const std::string& address);

}  // namespace os
