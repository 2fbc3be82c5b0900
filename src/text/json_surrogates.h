// Mending JSON text before the JSON library reads it.
#pragma once

#include <string>
#include <string_view>

namespace json {

// JSON allows an escaped UTF-16 surrogate without its partner ("\ud800"),
// which the JSON library refuses. Returns `json` with every such escape
// rewritten as "\ufffd", the replacement character other JSON decoders read
// it as, or `json` itself when there is none; `storage` holds a rewritten copy.
std::string_view mendLoneSurrogates(std::string_view json, std::string& storage);

}  // namespace json
