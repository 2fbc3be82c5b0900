// HTTP/1.1 on the wire, without a socket: the bytes of a request into a
// Request, a Response into the bytes of its reply, and the replies the
// listener gives on its own. The listener (listener.h) moves the bytes.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "http/message.h"

namespace http {

// Reads the requests of one connection from its bytes as they arrive, one
// request after the other.
class RequestReader {
 public:
  enum class Outcome {
    kNeedMore,        // the request is not yet whole; feed more bytes
    kComplete,        // request(), keepAlive() and head() tell about it
    kBadRequest,      // malformed, or two Host fields: answer badRequestReply()
    kHeaderTooLarge,  // the header passed 64 KiB: answer headerTooLargeReply()
  };

  RequestReader();
  ~RequestReader();

  // Takes what it can from the front of `bytes` and sets `used` to the count
  // taken; the caller drops those and keeps the rest (the start of a
  // pipelined next request, for one). Body bytes pass through `bodyChunk`
  // on their way: the first kBodyKeep of them are kept, the rest drained.
  // The next call after kComplete begins the next request.
  Outcome read(std::string_view bytes, size_t& used, std::span<char> bodyChunk);

  // The request read last; whole once read() answered kComplete.
  const Request& request() const { return request_; }
  // Whether the client lets the connection stay open after the reply.
  bool keepAlive() const { return keepAlive_; }
  // Whether the request is a HEAD: its reply goes without its body.
  bool head() const { return head_; }

 private:
  struct Parser;  // the parser of the request under way
  std::unique_ptr<Parser> parser_;
  Request request_;
  bool keepAlive_ = false;
  bool head_ = false;
};

// The reply's bytes: the status line, the headers of `res` in order, then
// "Connection: close" unless `keepAlive`, then "Content-Length", then the
// body; for a HEAD request (`headOnly`) the header alone.
std::string wireReply(const Response& res, bool keepAlive, bool headOnly);

// The replies the listener gives without a handler; each is the last on its
// connection.
Response badRequestReply();      // 400, plain text
Response headerTooLargeReply();  // 431, plain text
Response handlerFaultReply();    // 500, plain text: a fault escaped the handler
Response busyReply();            // 503, the error reply: no slot or thread free

}  // namespace http
