/*
 * Exchanges one HTTP request and reply over a fresh connection. request() builds the text,
 * exchange() sends it and reads until the server closes, and parse() splits what came back.
 * "Connection: close" is therefore essential: without it the read could wait on an open
 * connection. A failed connection gives empty text, which parse() turns into a default Reply.
 */
#include "tests/support/http_client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cctype>

#include "base/ascii.h"

namespace http_client {

// host is a numeric address and a port, split at the last colon. A name such as localhost is not
// resolved and gives "".
std::string exchange(const std::string& host, const std::string& bytes) {
  namespace asio = boost::asio;
  const size_t colon = host.rfind(':');
  if (colon == std::string::npos) return "";
  boost::system::error_code ec;
  auto address = asio::ip::make_address(host.substr(0, colon), ec);
  if (ec) return "";
  asio::io_context ioc;
  asio::ip::tcp::socket s(ioc);
  s.connect({address, static_cast<unsigned short>(std::stoi(host.substr(colon + 1)))}, ec);
  if (ec) return "";
  asio::write(s, asio::buffer(bytes), ec);
  std::string out;
  asio::read(s, asio::dynamic_buffer(out), ec);
  return out;
}

std::string Reply::header(const std::string& name) const {
  for (const auto& [k, v] : headers)
    if (equalAsciiFold(k, name)) return v;
  return "";
}

Reply parse(const std::string& raw) {
  Reply r;
  const size_t end = raw.find("\r\n\r\n");
  // "HTTP/1.1 200" has 12 characters, with the status at offset 9.
  if (raw.size() < 12 || raw.compare(0, 5, "HTTP/") != 0 || end == std::string::npos) return r;
  r.status = std::atoi(raw.substr(9, 3).c_str());
  size_t pos = raw.find("\r\n") + 2;
  // The last header's line break is at end, so pos becomes end + 2 and the loop stops.
  while (pos < end) {
    const size_t eol = raw.find("\r\n", pos);
    const std::string line = raw.substr(pos, eol - pos);
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      size_t value = line.find_first_not_of(' ', colon + 1);
      r.headers.emplace_back(line.substr(0, colon),
                             value == std::string::npos ? "" : line.substr(value));
    }
    pos = eol + 2;
  }
  r.body = raw.substr(end + 4);
  return r;
}

Reply request(const std::string& host, const std::string& method, const std::string& target,
              const std::string& extraHeaders, const std::string& body,
              const std::string& hostHeader) {
  // Lines in extraHeaders must bring their own \r\n.
  const std::string req = method + " " + target +
                          " HTTP/1.1\r\nHost: " + (hostHeader.empty() ? host : hostHeader) +
                          "\r\n" + extraHeaders + "Content-Length: " + std::to_string(body.size()) +
                          "\r\nConnection: close\r\n\r\n" + body;
  return parse(exchange(host, req));
}

}  // namespace http_client
