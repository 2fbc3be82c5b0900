// The request and response as handlers see them: plain data, no socket, so
// tests can drive every handler directly. The listener (http_server.h) fills
// a Request from the wire and writes a Response back.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

struct Request {
  std::string method;  // exactly as sent, letter case kept
  std::string target;  // the request target: path and query
  std::string path;    // the target up to '?', not decoded
  std::string query;   // the target after '?', not decoded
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

// A response in the making. The status is fixed by the first writeHeader or
// write; headers set after that are ignored, as on the wire.
class Response {
 public:
  void setHeader(const std::string& name, const std::string& value);
  void delHeader(const std::string& name);
  std::string header(const std::string& name) const;
  void writeHeader(int status);
  void write(const std::string& bytes);

  int status() const { return status_ == 0 ? 200 : status_; }
  bool wroteHeader() const { return status_ != 0; }
  const std::vector<std::pair<std::string, std::string>>& headers() const { return headers_; }
  const std::string& body() const { return body_; }

 private:
  int status_ = 0;
  std::vector<std::pair<std::string, std::string>> headers_;
  std::string body_;
};

using Handler = std::function<void(Response&, const Request&)>;

// Routing by path alone: each exact path of `routes` goes to its handler,
// every other path to `fallback`.
Handler makeRouter(std::vector<std::pair<std::string, Handler>> routes, Handler fallback);

// The first value of `key` in a URL query, decoded ('+' as blank, %XX);
// pairs that do not decode are skipped. Empty when absent.
std::string queryValue(const std::string& query, const std::string& key);
