// HTTP/1.1 on a TCP listener: keep-alive, any method, no time limit on
// handlers. Each request is read whole (the body up to kBodyKeep bytes, the
// rest drained) and handed to one Handler on a thread of its own while it
// runs (threads are kept a moment for the next request).
//
// Any local program may connect, so connections are held to limits. One
// thread reads and writes for every connection; waiting clients cost a
// socket and a small buffer, never a thread. A connection is in one of
// four states: idle (answered and kept alive, waiting for its next
// request), arriving (new, or some of its request is here, but not all of
// header and body; a new connection owes its first request from the moment
// it opens), served (its handler runs) or writing (the rest of its reply is
// on its way, as fast as the client takes it). Each holds a slot. When
// every slot is taken, a new connection makes room by closing the idle one
// that has waited longest, else the writing one whose reply began first,
// else the arriving one whose request began longest ago; only when every
// slot is being served is the new connection answered 503 with the error
// reply and closed. Handlers run on at most as many threads as there are
// slots.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"
#include "http/message.h"

namespace http {

struct ListenerLimits {
  int maxConnections = 128;
  // An idle connection is closed after this long without a request.
  std::chrono::milliseconds idle = std::chrono::seconds(60);
  // A connection whose request has not come whole (header and body) this
  // long after its first byte, or after the connection opened for its first
  // request, is closed; so is one whose reply is not taken this long after
  // it began.
  std::chrono::milliseconds request = std::chrono::seconds(30);
  // A handler's thread with no request to serve is kept this long, waiting
  // for one, before it ends.
  std::chrono::milliseconds threadKeep = std::chrono::seconds(2);
};

class Listener {
 public:
  // Opens a listener on `address`:`port` (port 0: the system chooses) that
  // no other socket can share.
  static Result<std::unique_ptr<Listener>> listen(const std::string& address, int port,
                                                  const ListenerLimits& limits = {});
  virtual ~Listener() = default;

  // The listener's local address as "127.0.0.1:PORT".
  virtual std::string localAddress() const = 0;

  // Whether no other socket, of this program or another, can bind the
  // listener's address while it is open.
  virtual bool holdsAddressAlone() const = 0;

  // Serves until the listener fails; the error says why. The listener must
  // outlive the call.
  virtual Status serve(Handler handler) = 0;

  // The connections in each state right now, as the serving thread last
  // counted them; `served` counts the writing ones too, `writing` those
  // alone. `threads`: the handler threads alive, working or waiting for work.
  struct Census {
    int idle = 0;
    int arriving = 0;
    int served = 0;
    int writing = 0;
    int threads = 0;
  };
  virtual Census census() const = 0;

  // Connections open right now, over every listener of the process, those
  // being closed included. A connection counts until everything held for it
  // is let go; when the count falls to zero, the memory that a burst of
  // requests left in the allocator goes back to the system.
  static int openConnections();
};

}  // namespace http
