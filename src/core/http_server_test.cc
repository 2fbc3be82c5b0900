// The listener with raw bytes: keep-alive, malformed requests, oversized
// headers and bodies, abrupt disconnects. None of them may take the server
// down or keep it from answering the next request.
#include "core/http_server.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <thread>
#include <vector>

#include "core/test_support.h"
#include "tests/support/eventually.h"

namespace {

namespace asio = boost::asio;

// Echoes what the handler saw, so tests can check the request as parsed.
Handler echo() {
  return [](const Request& r) {
    // The question mark is written even when the query is empty, so "/big ? host=" in an
    // expectation means no query. The body is reported as the number of bytes kept, with "+" when
    // readRequest dropped some.
    Response reply(200, r.method + " " + r.path + " ?" + r.query + " host=" + r.host() +
                            " body=" + std::to_string(r.body.size()) +
                            (r.bodyTruncated ? "+" : ""));
    reply.setHeader("Content-Type", "text/plain");
    return reply;
  };
}

class HttpServerTest : public ::testing::Test {
 protected:
  // Googletest builds a new fixture for each test, so each gets a `net` of its own. The count
  // behind openConnections() is shared by the whole process all the same.
  LoopbackServer net{echo()};

  // Only position 0 passes. An error reply such as "400 Bad Request" makes find() return npos,
  // which is not 0 either, so it counts as not serving.
  bool stillServes() { return net.request("GET", "/alive").body.find("GET /alive") == 0; }
};

TEST_F(HttpServerTest, ParsesTargetMethodAndHost) {
  RawReply r = net.request("PATCH", "/a/b?x=1&t=2", "", "hello");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "PATCH /a/b ?x=1&t=2 host=" + net.host() + " body=5");
}

TEST_F(HttpServerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  std::string one = "GET /1 HTTP/1.1\r\nHost: h\r\n\r\n";
  std::string last = "GET /3 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  // All three requests are handed over as one string. The server may read past the end of the
  // first, so the buffer in serveConnection has to outlive a single request. "Connection: close"
  // in the last one ends the server's loop.
  std::string out = net.exchange(one + "GET /2 HTTP/1.1\r\nHost: h\r\n\r\n" + last);
  EXPECT_NE(out.find("GET /1 "), std::string::npos);
  EXPECT_NE(out.find("GET /2 "), std::string::npos);
  EXPECT_NE(out.find("GET /3 "), std::string::npos);
}

TEST_F(HttpServerTest, HeadGetsHeadersOnly) {
  std::string out = net.exchange("HEAD /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(out.rfind("HTTP/1.1 200", 0), 0u);
  // The length is that of the body a GET would have got: writeResponse prepares the whole message
  // and then sends only its header.
  EXPECT_NE(out.find("Content-Length: "), std::string::npos);
  EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), "");
}

TEST_F(HttpServerTest, LargeBodyIsKeptUpToTheLimitAndDrained) {
  // The body goes past the limit by 2 * kBodyKeep + 7 bytes. The server must read these too before
  // it replies, but it stores only the first kBodyKeep and sets bodyTruncated, hence the "+"
  // below.
  std::string body(3 * kBodyKeep + 7, 'x');
  RawReply r = net.request("POST", "/big", "", body);
  EXPECT_EQ(r.body, "POST /big ? host=" + net.host() + " body=" + std::to_string(kBodyKeep) + "+");
  // Chunked bodies are read the same way.
  std::string out = net.exchange(
      "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "5\r\nhello\r\n0\r\n\r\n");
  // Only the payload counts: the five bytes of "hello", not the chunk sizes and line ends around
  // them.
  EXPECT_NE(out.find("body=5"), std::string::npos) << out;
}

TEST_F(HttpServerTest, BadRequestsEndTheirConnectionOnly) {
  // The NUL byte needs std::string(1, '\0'), since a plain literal converted to std::string would
  // end at its first NUL.
  const std::string bad[] = {
      "garbage\r\n\r\n",
      "GET / HTTP/1.1\r\nHost h\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: -5\r\n\r\n",
      "GET / HTTP/1.1\r\nContent-Length: 10\r\nContent-Length: 11\r\n\r\n",
      "GET / HTTP/1.1\r\nX: " + std::string(100 * 1024, 'a') + "\r\n\r\n",
      std::string(1, '\0') + "\x01\x02 binary",
  };
  for (const auto& req : bad) {
    std::string out = net.exchange(req);
    // Only a success is ruled out here, because the proper answer differs between the inputs: a
    // 400 for most faults, a 431 for the long header.
    EXPECT_EQ(out.find("200 OK"), std::string::npos) << req.substr(0, 40);
    // Asked after each input, so that a failure points at the request that caused it.
    EXPECT_TRUE(stillServes());
  }
  // The header is 100 KiB against a limit of 64 KiB. readRequest tests for header_limit before its
  // general error branch; in the other order this would be answered 400.
  std::string big =
      net.exchange("GET / HTTP/1.1\r\nX: " + std::string(100 * 1024, 'a') + "\r\n\r\n");
  EXPECT_EQ(big.rfind("HTTP/1.1 431", 0), 0u);
}

TEST_F(HttpServerTest, HostComesFromOneFieldOrFromAnAbsoluteTarget) {
  // This holds the blank line that ends the header block, so it must come last among the fields.
  // In the chunked case the body follows right after it.
  const std::string close = "Connection: close\r\n\r\n";
  // The first three targets are absolute: their authority replaces "Host: other", the scheme
  // matches in capitals too, and a missing path becomes "/", also before "?t=2". The last case has
  // a valid header and fails only in the body, as "zz" is no hexadecimal chunk size.
  struct Case {
    std::string request;
    std::string want;  // the echoed request line, or the start of the reply
  } cases[] = {
      {"GET http://" + net.host() + "/a/b?x=1 HTTP/1.1\r\nHost: other\r\n" + close,
       "GET /a/b ?x=1 host=" + net.host() + " body=0"},
      {"GET HTTP://" + net.host() + " HTTP/1.1\r\n" + close,
       "GET / ? host=" + net.host() + " body=0"},
      {"GET http://" + net.host() + "?t=2 HTTP/1.1\r\n" + close,
       "GET / ?t=2 host=" + net.host() + " body=0"},
      {"GET /x HTTP/1.1\r\nHost: " + net.host() + "\r\nHost: evil.example\r\n" + close,
       "HTTP/1.1 400 "},
      {"POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n" + close +
           "zz\r\nhello\r\n0\r\n\r\n",
       "HTTP/1.1 400 "},
  };
  for (const auto& c : cases) {
    const std::string out = net.exchange(c.request);
    if (c.want.starts_with("HTTP/")) {
      EXPECT_EQ(out.rfind(c.want, 0), 0u) << c.request << "\n" << out;
    } else {
      // The blank line in front ties the match to the start of the body, so the echoed text cannot
      // be found somewhere in the headers.
      EXPECT_NE(out.find("\r\n\r\n" + c.want), std::string::npos) << c.request << "\n" << out;
    }
  }
  EXPECT_TRUE(stillServes());
}

TEST_F(HttpServerTest, AbruptDisconnectsLeaveTheServerServing) {
  std::string h = net.host();
  size_t colon = h.rfind(':');
  asio::ip::tcp::endpoint ep{asio::ip::make_address(h.substr(0, colon)),
                             static_cast<unsigned short>(std::stoi(h.substr(colon + 1)))};
  asio::io_context ioc;
  // The client leaves at four stages: before any byte, within the request line, before the blank
  // line that ends the header, and after 11 of 100000 announced body bytes.
  const std::string partial[] = {
      "", "GET /half", "GET / HTTP/1.1\r\nHost: h\r\n",
      "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100000\r\n\r\nonly a part"};
  for (int round = 0; round < 20; ++round) {
    for (const auto& p : partial) {
      asio::ip::tcp::socket s(ioc);
      s.connect(ep);
      if (!p.empty()) asio::write(s, asio::buffer(p));
      s.close();  // gone mid-request
    }
  }
  EXPECT_TRUE(stillServes());
}

// Waits up to 10 s for the connection count to reach `want`.
bool connectionsReach(int want) {
  // The count has to be polled, because a connection's detached thread lowers it some time after
  // the client has closed.
  return eventually([&] { return HttpServer::openConnections() == want; },
                    std::chrono::seconds(10));
}

TEST_F(HttpServerTest, ConnectionThreadsEndWithTheirClients) {
  // Threads from earlier tests may still be ending. The exact count of 3 further down holds only
  // when this test starts from zero.
  ASSERT_TRUE(connectionsReach(0)) << "connections left over from earlier tests";
  std::string h = net.host();
  size_t colon = h.rfind(':');
  asio::ip::tcp::endpoint ep{asio::ip::make_address(h.substr(0, colon)),
                             static_cast<unsigned short>(std::stoi(h.substr(colon + 1)))};
  asio::io_context ioc;
  std::vector<asio::ip::tcp::socket> idle;
  for (int i = 0; i < 3; ++i) {
    idle.emplace_back(ioc).connect(ep);
    asio::write(idle.back(), asio::buffer(std::string("GET / HTTP/1.1\r\nHost: h\r\n\r\n")));
    char first[12];
    // "HTTP/1.1 200" is 12 characters, and read() returns only once all have come. By then the
    // listener has counted this connection, so the check after the loop needs no waiting.
    asio::read(idle.back(), asio::buffer(first));  // answered, kept alive
  }
  EXPECT_EQ(HttpServer::openConnections(), 3);
  // Destroying the sockets closes them. Each server thread, waiting for a next request, then sees
  // its client gone and ends.
  idle.clear();
  EXPECT_TRUE(connectionsReach(0)) << HttpServer::openConnections() << " still open";
}

TEST(HttpServerListenTest, UnusableAddressIsAnError) {
  // The text is a well-formed address and port 0 cannot clash with a port in use, so the error
  // comes from bind() and not from parsing.
  auto l = HttpServer::listen("203.0.113.1", 0);  // not an address of this machine
  EXPECT_FALSE(l.ok());
  EXPECT_FALSE(l.message().empty());
}

}  // namespace
