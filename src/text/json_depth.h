// How deeply JSON from outside may nest before it is refused.
#pragma once

#include <cstddef>

namespace json {

// Deep enough for any real document, shallow enough for the JSON library's
// recursion on a thread's stack: request bodies and the scripts' output.
inline constexpr size_t kMaxJsonDepth = 1024;

}  // namespace json
