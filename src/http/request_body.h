// Decoding the JSON bodies of the block and unblock requests.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "base/result.h"
#include "http/message.h"

namespace http {

// Reads the first JSON value of the body, which must end within the kept
// kBodyKeep bytes; what follows it is ignored. The value must be an object
// (or null, which leaves every field empty). Members whose names equal one of
// `fields` without regard to case fill that field (the last such member
// wins); a null or missing member is the empty text; a member of another
// type is a failure. Unknown members are ignored.
Result<std::map<std::string, std::string>> decodeBody(const Request& r,
                                                      const std::vector<std::string>& fields);

}  // namespace http
