// The request and the reply as handlers see them: plain values, no socket,
// so tests call every handler directly. The listener (listener.h) fills a
// Request from the wire and writes the returned Response back (http_wire.h).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "text/json_writer.h"

namespace http {

struct Request {
  std::string method;                                        // exactly as sent, letter case kept
  std::string target;                                        // the request target: path and query
  std::string path;                                          // the target up to '?', not decoded
  std::string query;                                         // the target after '?', not decoded
  std::vector<std::pair<std::string, std::string>> headers;  // in arrival order
  // The first bytes of the body; bodyTruncated tells that more followed.
  std::string body;
  bool bodyTruncated = false;

  // The first value of the header `name` (matched without regard to ASCII
  // letter case), or the empty text.
  std::string header(const std::string& name) const;
  // The Host header as the client sent it.
  std::string host() const { return header("Host"); }
};

// Bytes of a body kept for handlers; what follows is read and dropped.
constexpr size_t kBodyKeep = 65536;

// A reply as a value: status, headers in the order they were set, body.
// A handler builds one and returns it; the listener adds the framing
// (Content-Length, Connection) and writes it.
class Response {
 public:
  explicit Response(int status = 200, std::string body = "")
      : status_(status), body_(std::move(body)) {}

  // Sets `name` to `value`, replacing any earlier value of that name
  // (matched without regard to ASCII letter case).
  Response& setHeader(const std::string& name, const std::string& value);
  // The value of `name`, or the empty text.
  std::string header(const std::string& name) const;

  int status() const { return status_; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  const std::string& body() const { return body_; }

 private:
  int status_;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
};

// The reply forms, one place for each: every route and the listener's own
// replies are built by these.

// The JSON reply form: "Content-Type" and "Cache-Control" headers, the
// status, one compact value and a line feed.
Response writeJSON(int status, const json::Table& value);
// The error reply: {"error": message} in the JSON reply form.
Response writeErr(int status, const std::string& message);
// A plain-text reply: "Content-Type" text/plain in UTF-8, the status, `text`
// and a line feed.
Response plainReply(int status, const std::string& text);

// A route's handler: the whole reply to one request.
using Handler = std::function<Response(const Request&)>;

// Routing by path alone: each exact path of `routes` goes to its handler,
// every other path to `fallback`.
Handler makeRouter(std::vector<std::pair<std::string, Handler>> routes, Handler fallback);

// The first value of `key` in a URL query, decoded ('+' as blank, %XX);
// pairs that do not decode are skipped. Empty when absent.
std::string queryValue(const std::string& query, const std::string& key);

// The value of the cookie `name` in the request's first "Cookie" header
// ("a=1; b=2"), or the empty text.
std::string cookieValue(const Request& r, const std::string& name);

}  // namespace http
