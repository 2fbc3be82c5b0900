// HTTP/1.1 on a TCP listener, one thread per connection, keep-alive, any
// method, no time limit on handlers. Each request is read whole (the body up
// to kBodyKeep bytes, the rest drained) and handed to one Handler.
#pragma once

#include <memory>
#include <string>

#include "core/http.h"
#include "core/result.h"

class HttpServer {
 public:
  // Opens a listener on `address`:`port` (port 0: the system chooses).
  static Result<std::unique_ptr<HttpServer>> listen(const std::string& address, int port);
  virtual ~HttpServer() = default;

  // The listener's local address as "127.0.0.1:PORT".
  virtual std::string localAddress() const = 0;

  // Serves until the listener fails; the error says why.
  virtual Status serve(Handler handler) = 0;

  // Connections being served right now, over every listener of the process.
  // A connection counts until its thread has let go of all it held for it.
  static int openConnections();
};
