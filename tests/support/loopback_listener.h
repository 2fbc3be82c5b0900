// The real listener on a loopback port, serving a handler on a background
// thread, and a raw client for it.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "http/listener.h"
#include "tests/support/http_client.h"

namespace http {

using RawReply = http_client::Reply;

// The real listener on 127.0.0.1:0 serving the server's routes on a
// background thread. The listener lives until the test program ends.
class LoopbackServer {
 public:
  explicit LoopbackServer(Handler handler, const ListenerLimits& limits = {}) {
    auto l = Listener::listen("127.0.0.1", 0, limits);
    EXPECT_TRUE(l.ok());
    listener_ = l.value().release();
    // serve() returns only when the listener fails, which a test does not
    // wait for: the listener lives until the test program ends.
    std::thread([h = std::move(handler), l = listener_] { (void)l->serve(h); }).detach();
  }
  std::string host() const { return listener_->localAddress(); }
  Listener& listener() const { return *listener_; }

  // Sends `bytes` on a new connection and reads until the server closes it.
  std::string exchange(const std::string& bytes) const {
    return http_client::exchange(host(), bytes);
  }

  // One request with "Connection: close"; `extra` holds further header lines.
  RawReply request(const std::string& method, const std::string& target,
                   const std::string& extra = "", const std::string& body = "",
                   const std::string& hostHeader = "") const {
    return http_client::request(host(), method, target, extra, body, hostHeader);
  }

 private:
  Listener* listener_;
};

}  // namespace http
