#include "http/wire.h"

#include <algorithm>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <optional>

namespace http {

namespace beast = boost::beast;
namespace bhttp = beast::http;

namespace {

// Header block limit; a request beyond it is answered 431.
constexpr uint32_t kHeaderLimit = 64 * 1024;

constexpr char kBusyMessage[] =
    "Zu viele gleichzeitige Anfragen – bitte gleich noch einmal versuchen";

using Reply = bhttp::response<bhttp::string_body>;

// A target in absolute form ("http://authority/path?query") split into the
// authority and the origin form ("/path?query").
struct AbsoluteForm {
  std::string authority;
  std::string origin;
};

// Nothing when `target` is in any other form.
std::optional<AbsoluteForm> splitAbsoluteForm(std::string_view target) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (target.size() < scheme.size() || !beast::iequals(target.substr(0, scheme.size()), scheme)) {
      continue;
    }
    const std::string_view rest = target.substr(scheme.size());
    const size_t end = std::min(rest.find_first_of("/?"), rest.size());
    // The path is "/" when the target names none, before a query too.
    std::string origin = end == rest.size() || rest[end] == '?' ? "/" : "";
    origin += rest.substr(end);
    return AbsoluteForm{std::string(rest.substr(0, end)), std::move(origin)};
  }
  return std::nullopt;
}

// Fills everything but the body, which arrived on the way.
void fillRequest(const bhttp::request<bhttp::buffer_body>& req, Request& out) {
  out.method = std::string(req.method_string());
  // In absolute form the target's authority stands for the Host field, as
  // HTTP/1.1 asks of a server; the guard then checks that authority.
  std::optional<AbsoluteForm> absolute = splitAbsoluteForm(req.target());
  out.target = absolute ? std::move(absolute->origin) : std::string(req.target());
  size_t q = out.target.find('?');
  out.path = out.target.substr(0, q);
  out.query = q == std::string::npos ? "" : out.target.substr(q + 1);
  for (const auto& field : req) {
    if (absolute && field.name() == bhttp::field::host) continue;
    out.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  }
  if (absolute) out.headers.emplace_back("Host", std::move(absolute->authority));
}

// The reply as it goes on the wire; for HEAD the header alone.
std::string serialize(Reply& msg, bool headOnly) {
  bhttp::response_serializer<bhttp::string_body> sr{msg};
  if (headOnly) sr.split(true);
  std::string wire;
  beast::error_code ec;
  while (!ec && !(headOnly ? sr.is_header_done() : sr.is_done())) {
    sr.next(ec, [&](beast::error_code&, const auto& buffers) {
      for (auto b : beast::buffers_range_ref(buffers)) {
        wire.append(static_cast<const char*>(b.data()), b.size());
      }
      sr.consume(beast::buffer_bytes(buffers));
    });
  }
  return wire;
}

}  // namespace

struct RequestReader::Parser {
  bhttp::request_parser<bhttp::buffer_body> beast;
};

RequestReader::RequestReader() = default;
RequestReader::~RequestReader() = default;

RequestReader::Outcome RequestReader::read(std::string_view bytes, size_t& used,
                                           std::span<char> bodyChunk) {
  used = 0;
  if (!parser_) {
    parser_ = std::make_unique<Parser>();
    parser_->beast.header_limit(kHeaderLimit);
    parser_->beast.body_limit(boost::none);  // kept up to kBodyKeep, the rest drained
    request_ = Request();
  }
  auto& parser = parser_->beast;
  while (!parser.is_done()) {
    if (used == bytes.size()) return Outcome::kNeedMore;
    const bool inBody = parser.is_header_done();
    if (inBody) {
      parser.get().body().data = bodyChunk.data();
      parser.get().body().size = bodyChunk.size();
    }
    beast::error_code ec;
    const size_t took =
        parser.put(beast::net::buffer(bytes.data() + used, bytes.size() - used), ec);
    used += took;
    if (inBody) {
      const size_t got = bodyChunk.size() - parser.get().body().size;
      const size_t room = kBodyKeep - std::min(kBodyKeep, request_.body.size());
      request_.body.append(bodyChunk.data(), std::min(got, room));
      if (got > room) request_.bodyTruncated = true;
    }
    if (ec == bhttp::error::need_more) {
      // Beast bounds no line of a chunked body (a chunk's size with its
      // extensions, a trailer field): it waits for the line's end and leaves
      // all of it unread. A line longer than a whole header is refused, so
      // the connection's buffer never grows past the header's limit.
      if (inBody && bytes.size() - used > kHeaderLimit) return Outcome::kBadRequest;
      return Outcome::kNeedMore;
    }
    if (ec == bhttp::error::header_limit) return Outcome::kHeaderTooLarge;
    // Two Host fields would leave open which one the guard checks. A
    // malformed chunked body is answered like a malformed header.
    if (!ec && !inBody && parser.is_header_done() && parser.get().count(bhttp::field::host) > 1) {
      return Outcome::kBadRequest;
    }
    if (ec && ec != bhttp::error::need_buffer) return Outcome::kBadRequest;
    if (took == 0 && inBody == parser.is_header_done() && !parser.is_done()) {
      return Outcome::kNeedMore;
    }
  }
  fillRequest(parser.get(), request_);
  keepAlive_ = parser.get().keep_alive();
  head_ = parser.get().method() == bhttp::verb::head;
  parser_.reset();
  return Outcome::kComplete;
}

std::string wireReply(const Response& res, bool keepAlive, bool headOnly) {
  Reply msg{static_cast<bhttp::status>(res.status()), 11};
  for (const auto& [name, value] : res.headers()) msg.insert(name, value);
  msg.body() = res.body();
  msg.keep_alive(keepAlive);
  msg.prepare_payload();
  return serialize(msg, headOnly);
}

Response badRequestReply() { return plainReply(400, "400 Bad Request"); }

Response headerTooLargeReply() { return plainReply(431, "431 Request Header Fields Too Large"); }

Response handlerFaultReply() { return plainReply(500, "500 Internal Server Error"); }

Response busyReply() { return writeErr(503, kBusyMessage); }

}  // namespace http
