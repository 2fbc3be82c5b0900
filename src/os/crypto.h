// Randomness and hashing from the system's cryptography. crypto_win32.cc
// and crypto_posix.cc.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace os {

// Fills `out` from the system's cryptographic random source.
Status randomBytes(uint8_t* out, size_t size);

std::array<uint8_t, 20> sha1(std::string_view data);

}  // namespace os
