// What the listener asks of a socket beyond the network library.
// socket_win32.cc and socket_posix.cc.
#pragma once

#include <chrono>
#include <cstdint>

#include "base/result.h"

namespace os {

// Called on a TCP socket before it is bound, so that no other socket, of this
// program or another, can bind the same address while it is open. Windows
// lets a later socket that asks for SO_REUSEADDR share a port in use, and
// take over its connections, unless the first one set SO_EXCLUSIVEADDRUSE.
// POSIX systems share a port only between sockets that all ask for
// SO_REUSEPORT, which ours never does. `socket` is the native handle.
Status useAddressExclusively(uintptr_t socket);

// Whether `socket` keeps its address to itself as above.
bool usesAddressExclusively(uintptr_t socket);

// Waits up to `limit` for `socket` to have bytes to read, or to be closed or
// broken; false when the time passed first.
bool waitReadable(uintptr_t socket, std::chrono::milliseconds limit);

}  // namespace os
