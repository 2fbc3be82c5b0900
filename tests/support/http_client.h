// A minimal HTTP/1.1 client for loopback, used by the server tests and the
// end-to-end tests: raw bytes in, everything the server sent out. Test
// tooling only; the program itself never makes a request.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace http_client {

// Connects to `host` ("127.0.0.1:PORT"), sends `bytes` and reads until the
// server closes the connection. Empty when the connection fails.
std::string exchange(const std::string& host, const std::string& bytes);

struct Reply {
  int status = 0;  // 0: no well-formed reply
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first value of the header (name matched without regard to ASCII case).
  std::string header(const std::string& name) const;
};

Reply parse(const std::string& raw);

// One request with "Connection: close". `extraHeaders` are whole lines, each
// ending in "\r\n"; `hostHeader` replaces the Host header when not empty.
Reply request(const std::string& host, const std::string& method, const std::string& target,
              const std::string& extraHeaders = "", const std::string& body = "",
              const std::string& hostHeader = "");

}  // namespace http_client
