#include "core/http_server.h"

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <exception>
#include <string_view>
#include <thread>

#include "os/os.h"

namespace beast = boost::beast;
namespace http = beast::http;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

// Header block limit; a request beyond it is answered 431 and the
// connection closed.
constexpr uint32_t kHeaderLimit = 64 * 1024;

void sendPlain(tcp::socket& socket, http::status status, const std::string& text) {
  http::response<http::string_body> res{status, 11};
  res.set(http::field::content_type, "text/plain; charset=utf-8");
  res.set(http::field::connection, "close");
  res.body() = text + "\n";
  res.prepare_payload();
  beast::error_code ec;
  http::write(socket, res, ec);
}

// Whether the client went away (before or within a request): no reply is owed.
bool clientGone(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == http::error::partial_message ||
         ec == asio::error::eof || ec == asio::error::connection_reset;
}

// Splits a target in absolute form ("http://authority/path?query") into the
// authority and the origin form ("/path?query"); false for any other form.
bool splitAbsoluteForm(std::string_view target, std::string& authority, std::string& origin) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (target.size() < scheme.size() || !beast::iequals(target.substr(0, scheme.size()), scheme)) {
      continue;
    }
    const std::string_view rest = target.substr(scheme.size());
    const size_t end = rest.find_first_of("/?");
    authority = std::string(rest.substr(0, end));
    origin = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
    if (origin.front() == '?') origin.insert(0, "/");
    return true;
  }
  return false;
}

// Reads one request; false when the connection is to be closed.
bool readRequest(tcp::socket& socket, beast::flat_buffer& buffer, Request& out, bool& keepAlive) {
  http::request_parser<http::buffer_body> parser;
  parser.header_limit(kHeaderLimit);
  parser.body_limit(boost::none);  // kept up to kBodyKeep, the rest drained
  beast::error_code ec;
  http::read_header(socket, buffer, parser, ec);
  if (ec == http::error::header_limit) {
    sendPlain(socket, http::status::request_header_fields_too_large,
              "431 Request Header Fields Too Large");
    return false;
  }
  // Two Host fields would leave open which one the guard checks.
  if (!ec && parser.get().count(http::field::host) > 1) ec = http::error::bad_field;
  if (ec) {
    if (!clientGone(ec)) sendPlain(socket, http::status::bad_request, "400 Bad Request");
    return false;
  }
  char chunk[16384];
  while (!parser.is_done()) {
    parser.get().body().data = chunk;
    parser.get().body().size = sizeof chunk;
    http::read(socket, buffer, parser, ec);
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
      // A malformed chunked body is answered; a client that left is not.
      if (!clientGone(ec)) sendPlain(socket, http::status::bad_request, "400 Bad Request");
      return false;
    }
    size_t got = sizeof chunk - parser.get().body().size;
    size_t room = kBodyKeep - std::min(kBodyKeep, out.body.size());
    out.body.append(chunk, std::min(got, room));
    if (got > room) out.bodyTruncated = true;
  }
  const auto& req = parser.get();
  out.method = std::string(req.method_string());
  // In absolute form the target's authority stands for the Host field, as
  // HTTP/1.1 asks of a server; the guard then checks that authority.
  std::string authority;
  const bool absolute = splitAbsoluteForm(req.target(), authority, out.target);
  if (!absolute) out.target = std::string(req.target());
  size_t q = out.target.find('?');
  out.path = out.target.substr(0, q);
  out.query = q == std::string::npos ? "" : out.target.substr(q + 1);
  for (const auto& field : req) {
    if (absolute && field.name() == http::field::host) continue;
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  if (absolute) out.headers.emplace_back("Host", authority);
  keepAlive = req.keep_alive();
  return true;
}

bool writeResponse(tcp::socket& socket, const Request& req, const Response& res, bool keepAlive) {
  http::response<http::string_body> msg{static_cast<http::status>(res.status()), 11};
  for (const auto& [name, value] : res.headers()) msg.insert(name, value);
  msg.body() = res.body();
  msg.keep_alive(keepAlive);
  msg.prepare_payload();
  beast::error_code ec;
  if (req.method == "HEAD") {
    http::response_serializer<http::string_body> sr{msg};
    sr.split(true);
    http::write_header(socket, sr, ec);
  } else {
    http::write(socket, msg, ec);
  }
  return !ec;
}

// Open connections; when the last one ends, the memory that a burst of
// requests left in the allocator goes back to the system.
std::atomic<int> openSessions{0};

void serveConnection(tcp::socket& socket, const Handler& handler) {
  beast::flat_buffer buffer;
  for (;;) {
    Request req;
    bool keepAlive = false;
    if (!readRequest(socket, buffer, req, keepAlive)) break;
    Response res;
    try {
      res = handler(req);
    } catch (...) {
      // Faults in guarded API handlers are answered by the guard; this is
      // the last line for everything else: the connection ends, the process
      // goes on.
      sendPlain(socket, http::status::internal_server_error, "500 Internal Server Error");
      break;
    }
    if (!writeResponse(socket, req, res, keepAlive) || !keepAlive) break;
  }
  beast::error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

// Runs on the connection's own thread; the listener counted it already.
void session(tcp::socket socket, const Handler& handler) {
  serveConnection(socket, handler);
  if (--openSessions == 0) os::releaseFreeMemory();
}

class BeastServer : public HttpServer {
 public:
  BeastServer() : acceptor_(ioc_) {}

  Status open(const std::string& address, int port) {
    beast::error_code ec;
    auto ip = asio::ip::make_address(address, ec);
    if (ec) return fail(ec.message());
    tcp::endpoint endpoint{ip, static_cast<unsigned short>(port)};
    acceptor_.open(endpoint.protocol(), ec);
    if (!ec) acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail(ec.message());
    return {};
  }

  std::string localAddress() const override {
    beast::error_code ec;
    auto ep = acceptor_.local_endpoint(ec);
    return ep.address().to_string() + ":" + std::to_string(ep.port());
  }

  Status serve(Handler handler) override {
    auto shared = std::make_shared<Handler>(std::move(handler));
    for (;;) {
      tcp::socket socket{ioc_};
      beast::error_code ec;
      acceptor_.accept(socket, ec);
      if (ec) {
        // Running out of descriptors or memory passes; a closed listener does not.
        if (ec == asio::error::bad_descriptor || ec == asio::error::operation_aborted) {
          return fail(ec.message());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      ++openSessions;
      try {
        std::thread([shared](tcp::socket s) { session(std::move(s), *shared); }, std::move(socket))
            .detach();
      } catch (const std::exception&) {
        // No thread to be had: the socket is closed with the lambda's copy.
        --openSessions;
      }
    }
  }

 private:
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
};

}  // namespace

int HttpServer::openConnections() { return openSessions.load(); }

Result<std::unique_ptr<HttpServer>> HttpServer::listen(const std::string& address, int port) {
  auto server = std::make_unique<BeastServer>();
  Status st = server->open(address, port);
  if (!st.ok()) return st.error();
  return std::unique_ptr<HttpServer>(std::move(server));
}
