// The listener with raw bytes: keep-alive, malformed requests, oversized
// headers and bodies, abrupt disconnects. None of them may take the server
// down or keep it from answering the next request.
#include "http/listener.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <stdexcept>
#include <thread>
#include <vector>

#include "os/socket.h"
#include "tests/support/eventually.h"
#include "tests/support/server_fixture.h"

namespace http {

namespace {

namespace asio = boost::asio;

// Echoes what the handler saw, so tests can check the request as parsed.
Handler echo() {
  return [](const Request& r) {
    Response reply(200, r.method + " " + r.path + " ?" + r.query + " host=" + r.host() + " body=" +
                            std::to_string(r.body.size()) + (r.bodyTruncated ? "+" : ""));
    reply.setHeader("Content-Type", "text/plain");
    return reply;
  };
}

class ListenerTest : public ::testing::Test {
 protected:
  LoopbackServer net{echo()};

  bool stillServes() { return net.request("GET", "/alive").body.find("GET /alive") == 0; }
};

TEST_F(ListenerTest, ParsesTargetMethodAndHost) {
  RawReply r = net.request("PATCH", "/a/b?x=1&t=2", "", "hello");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "PATCH /a/b ?x=1&t=2 host=" + net.host() + " body=5");
}

TEST_F(ListenerTest, KeepAliveServesSeveralRequestsOnOneConnection) {
  std::string one = "GET /1 HTTP/1.1\r\nHost: h\r\n\r\n";
  std::string last = "GET /3 HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  std::string out = net.exchange(one + "GET /2 HTTP/1.1\r\nHost: h\r\n\r\n" + last);
  EXPECT_NE(out.find("GET /1 "), std::string::npos);
  EXPECT_NE(out.find("GET /2 "), std::string::npos);
  EXPECT_NE(out.find("GET /3 "), std::string::npos);
}

TEST_F(ListenerTest, HeadGetsHeadersOnly) {
  std::string out = net.exchange("HEAD /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(out.rfind("HTTP/1.1 200", 0), 0u);
  EXPECT_NE(out.find("Content-Length: "), std::string::npos);
  EXPECT_EQ(out.substr(out.find("\r\n\r\n") + 4), "");
}

TEST_F(ListenerTest, LargeBodyIsKeptUpToTheLimitAndDrained) {
  std::string body(3 * kBodyKeep + 7, 'x');
  RawReply r = net.request("POST", "/big", "", body);
  EXPECT_EQ(r.body, "POST /big ? host=" + net.host() + " body=" + std::to_string(kBodyKeep) + "+");
  // Chunked bodies are read the same way.
  std::string out = net.exchange(
      "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
      "5\r\nhello\r\n0\r\n\r\n");
  EXPECT_NE(out.find("body=5"), std::string::npos) << out;
}

TEST_F(ListenerTest, BadRequestsEndTheirConnectionOnly) {
  const struct {
    std::string request, status;
  } bad[] = {
      {"garbage\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nHost h\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nContent-Length: 10\r\nContent-Length: 11\r\n\r\n", "400"},
      {"GET / HTTP/1.1\r\nX: " + std::string(100 * 1024, 'a') + "\r\n\r\n", "431"},
      {std::string(1, '\0') + "\x01\x02 binary", "400"},
      {"POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n1;" + std::string(100 * 1024, 'a'),
       "400"},
  };
  for (const auto& c : bad) {
    const std::string out = net.exchange(c.request);
    EXPECT_EQ(out.rfind("HTTP/1.1 " + c.status + " ", 0), 0u) << c.request.substr(0, 40) << out;
    EXPECT_TRUE(stillServes());
  }
}

TEST_F(ListenerTest, HostComesFromOneFieldOrFromAnAbsoluteTarget) {
  const std::string close = "Connection: close\r\n\r\n";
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
      EXPECT_NE(out.find("\r\n\r\n" + c.want), std::string::npos) << c.request << "\n" << out;
    }
  }
  EXPECT_TRUE(stillServes());
}

TEST_F(ListenerTest, AbruptDisconnectsLeaveTheServerServing) {
  std::string h = net.host();
  size_t colon = h.rfind(':');
  asio::ip::tcp::endpoint ep{asio::ip::make_address(h.substr(0, colon)),
                             static_cast<unsigned short>(std::stoi(h.substr(colon + 1)))};
  asio::io_context ioc;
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
  return eventually([&] { return Listener::openConnections() == want; }, std::chrono::seconds(10));
}

TEST_F(ListenerTest, ConnectionsEndWithTheirClients) {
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
    asio::read(idle.back(), asio::buffer(first));  // answered, kept alive
  }
  EXPECT_EQ(Listener::openConnections(), 3);
  idle.clear();
  EXPECT_TRUE(connectionsReach(0)) << Listener::openConnections() << " still open";
}

// ---- limits ---------------------------------------------------------------

using std::chrono::milliseconds;
using std::chrono::steady_clock;

asio::ip::tcp::endpoint endpointOf(const std::string& host) {
  const size_t colon = host.rfind(':');
  return {asio::ip::make_address(host.substr(0, colon)),
          static_cast<unsigned short>(std::stoi(host.substr(colon + 1)))};
}

// One client connection under the test's hand. A receive buffer of a fixed
// size, when given, keeps the system from taking in more for the client
// than that.
class Client {
 public:
  explicit Client(const std::string& host, int receiveBuffer = 0) : socket_(ioc_) {
    if (receiveBuffer > 0) {
      socket_.open(asio::ip::tcp::v4());
      socket_.set_option(asio::socket_base::receive_buffer_size(receiveBuffer));
    }
    socket_.connect(endpointOf(host));
    socket_.non_blocking(true);
  }

  // Waits until the system has taken all of `bytes`; false when the server
  // has closed the connection.
  bool send(std::string_view bytes) {
    boost::system::error_code ec, again;
    socket_.non_blocking(false, ec);
    if (!ec) asio::write(socket_, asio::buffer(bytes.data(), bytes.size()), ec);
    socket_.non_blocking(true, again);
    return !ec && !again;
  }

  // From now on the system may take in this much for the client.
  void setReceiveBuffer(int bytes) {
    socket_.set_option(asio::socket_base::receive_buffer_size(bytes));
  }

  // Reads what has arrived; true once the server has closed the connection.
  bool closed() {
    char buf[4096];
    for (;;) {
      boost::system::error_code ec;
      size_t n = socket_.read_some(asio::buffer(buf), ec);
      received.append(buf, n);
      if (ec == asio::error::would_block) return false;
      if (ec) return true;
    }
  }

  // Whether the server closes the connection within `limit`; `tick` runs
  // between the looks, 5 ms apart unless bytes come sooner (a slow client
  // sends its next byte there).
  bool closedWithin(
      milliseconds limit, const std::function<void()>& tick = [] {}) {
    const auto deadline = steady_clock::now() + limit;
    while (!closed()) {
      if (steady_clock::now() > deadline) return false;
      tick();
      os::waitReadable(static_cast<uintptr_t>(socket_.native_handle()), milliseconds(5));
    }
    return true;
  }

  // Waits for the reply to a request for `path`, as the echo handler writes
  // it, until it has come or the server has closed the connection; whether
  // it came.
  bool answered(const std::string& path) {
    const std::string echoed = "GET " + path + " ";
    eventually([&] { return closed() || received.find(echoed) != std::string::npos; });
    return received.find(echoed) != std::string::npos;
  }

  std::string received;

 private:
  asio::io_context ioc_;
  asio::ip::tcp::socket socket_;
};

// Waits for the listener to count the connections so.
bool censusReaches(const Listener& listener, int idle, int arriving, int served) {
  return eventually([&] {
    Listener::Census c = listener.census();
    return c.idle == idle && c.arriving == arriving && c.served == served;
  });
}

const std::string kCloseRequest = "GET /x HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";

// Sends one request on a kept-alive connection and waits for its reply.
void answeredAndKeptAlive(Client& c, const std::string& path) {
  ASSERT_TRUE(c.send("GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(c.answered(path)) << c.received;
}

// A connection is served on a handler's thread while requests follow at
// once, and by the waiting side after a pause; a fault that escapes a
// handler ends its connection only.
TEST(ListenerConnectionTest, KeptAliveAfterAPauseAndClosedAfterAFault) {
  LoopbackServer net([](const Request& r) {
    if (r.path == "/fault") throw std::runtime_error("kaputt");
    return echo()(r);
  });
  Client c(net.host());
  answeredAndKeptAlive(c, "/1");
  // The handler's thread has handed the connection back: it waits idle.
  ASSERT_TRUE(censusReaches(net.listener(), 1, 0, 0));
  answeredAndKeptAlive(c, "/2");
  EXPECT_FALSE(c.closed());
  c.send("GET /fault HTTP/1.1\r\nHost: h\r\n\r\nGET /3 HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(c.closedWithin(milliseconds(5000)));
  EXPECT_NE(c.received.find("GET /2 "), std::string::npos) << c.received;
  EXPECT_NE(c.received.find("HTTP/1.1 500 Internal Server Error"), std::string::npos);
  EXPECT_EQ(c.received.find("GET /3 "), std::string::npos) << "nothing after the fault";
  EXPECT_EQ(net.request("GET", "/4").status, 200);
}

TEST(ListenerLimitsTest, ACrowdPushesOutTheIdleFirstThenTheOldestArrival) {
  ListenerLimits limits;
  limits.maxConnections = 3;
  LoopbackServer net(echo(), limits);
  const Listener& l = net.listener();
  const std::string host = net.host();

  Client a(host);
  answeredAndKeptAlive(a, "/a");
  ASSERT_TRUE(censusReaches(l, 1, 0, 0));
  Client b(host);
  b.send("GET /b HTTP/1.1\r\nHo");
  Client c(host);  // sends nothing: its request is due since it opened
  ASSERT_TRUE(censusReaches(l, 1, 2, 0));

  Client d(host);  // full: the idle one goes, though it came first
  EXPECT_TRUE(a.closedWithin(milliseconds(5000)));
  ASSERT_TRUE(censusReaches(l, 0, 3, 0));
  EXPECT_FALSE(b.closed());
  EXPECT_FALSE(c.closed());

  Client e(host);  // no idle one: the request that began first goes
  EXPECT_TRUE(b.closedWithin(milliseconds(5000)));
  ASSERT_TRUE(censusReaches(l, 0, 3, 0));
  EXPECT_FALSE(c.closed());

  answeredAndKeptAlive(d, "/d");  // d waits now, but c owes its request longer
  ASSERT_TRUE(censusReaches(l, 1, 2, 0));
  Client f(host);
  EXPECT_TRUE(d.closedWithin(milliseconds(5000)));
  ASSERT_TRUE(censusReaches(l, 0, 3, 0));
  Client g(host);
  EXPECT_TRUE(c.closedWithin(milliseconds(5000)));

  // The ones left are served as if nothing happened.
  for (Client* s : {&e, &f, &g}) {
    ASSERT_TRUE(s->send(kCloseRequest));
    ASSERT_TRUE(s->closedWithin(milliseconds(5000)));
    EXPECT_EQ(http_client::parse(s->received).status, 200) << s->received;
  }
}

// Holds requests for "/wait" until released.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;

  Handler wrap(Handler inner) {
    return [this, inner](const Request& r) {
      if (r.path == "/wait") {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [this] { return open; });
      }
      return inner(r);
    };
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu);
    open = true;
    cv.notify_all();
  }
};

TEST(ListenerLimitsTest, OnlyWhenEverySlotIsServedIsANewcomerTurnedAway) {
  ListenerLimits limits;
  limits.maxConnections = 2;
  Gate gate;
  LoopbackServer net(gate.wrap(echo()), limits);
  const std::string wait = "GET /wait HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n";
  Client one(net.host()), two(net.host());
  one.send(wait);
  two.send(wait);
  ASSERT_TRUE(censusReaches(net.listener(), 0, 0, 2));

  const RawReply busy = http_client::parse(net.exchange(kCloseRequest));
  EXPECT_EQ(busy.status, 503);
  EXPECT_EQ(busy.header("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(busy.header("Cache-Control"), "no-store");
  EXPECT_EQ(
      busy.body,
      "{\"error\":\"Zu viele gleichzeitige Anfragen – bitte gleich noch einmal versuchen\"}\n");

  gate.release();
  for (Client* c : {&one, &two}) {
    ASSERT_TRUE(c->closedWithin(milliseconds(5000)));
    EXPECT_EQ(http_client::parse(c->received).status, 200) << c->received;
  }
  EXPECT_EQ(net.request("GET", "/after").status, 200);
}

// Clients that pipeline requests and never read hold their slots while
// their replies wait: newcomers push them out, the one whose reply began
// first first, and neither connections nor handler threads pass the cap.
TEST(ListenerLimitsTest, ClientsThatNeverReadHoldSlotsUntilPushedOut) {
  ListenerLimits limits;
  limits.maxConnections = 3;
  // Far more than the system holds between server and client (a loopback
  // send buffer alone may grow to 4 MiB): a reply that fits there would end,
  // and its connection would queue again behind the others. Shared with the
  // handler, which may still run when the test has ended.
  auto big = std::make_shared<const std::string>(16 << 20, 'x');
  LoopbackServer net([big](const Request&) { return Response(200, *big); }, limits);
  const Listener& l = net.listener();
  const std::string pipelined =
      "GET /1 HTTP/1.1\r\nHost: h\r\n\r\nGET /2 HTTP/1.1\r\nHost: h\r\n\r\n";
  constexpr int kClients = 7;
  const int cap = limits.maxConnections;
  std::vector<std::unique_ptr<Client>> clients;
  int most = 0, mostThreads = 0;
  const auto stuck = [&](int want) {
    return eventually([&] {
      Listener::Census c = l.census();
      most = std::max(most, c.idle + c.arriving + c.served);
      mostThreads = std::max(mostThreads, c.threads);
      return c.idle == 0 && c.arriving == 0 && c.served == want && c.writing == want;
    });
  };
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<Client>(net.host(), 16384));
    ASSERT_TRUE(clients.back()->send(pipelined));
    if (i >= cap) {
      // Full of replies not taken: the newcomer pushes out the one whose
      // reply began first, which had its reply begun. What the system had
      // taken of that reply still comes before the end.
      Client& oldest = *clients[i - cap];
      oldest.setReceiveBuffer(4 << 20);
      ASSERT_TRUE(oldest.closedWithin(milliseconds(30000))) << "client " << i - cap;
      EXPECT_EQ(oldest.received.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << i - cap;
    }
    // Its own reply is stuck on its way: it holds a slot.
    ASSERT_TRUE(stuck(std::min(i + 1, cap)))
        << "client " << i << ": served " << l.census().served << ", writing " << l.census().writing;
  }
  EXPECT_LE(most, cap);
  EXPECT_LE(mostThreads, cap);
  for (int i = kClients - cap; i < kClients; ++i) EXPECT_FALSE(clients[i]->closed()) << i;
}

TEST(ListenerLimitsTest, IdleAndUnfinishedRequestsAreClosedInTime) {
  ListenerLimits limits;
  limits.idle = milliseconds(300);
  limits.request = milliseconds(500);
  LoopbackServer net(echo(), limits);
  const std::string host = net.host();
  struct Case {
    const char* what;
    std::function<void(Client&)> begin;  // from here the limit runs
    std::string trickle;                 // sent a byte at a time meanwhile
    milliseconds limit;
  } cases[] = {
      {"no request at all", [](Client&) {}, "", limits.request},
      {"kept alive after a reply", [](Client& c) { answeredAndKeptAlive(c, "/1"); }, "",
       limits.idle},
      {"header a byte at a time", [](Client& c) { c.send("G"); },
       "ET / HTTP/1.1\r\nX: " + std::string(10000, 'a'), limits.request},
      {"body a byte at a time",
       [](Client& c) { c.send("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 10000\r\n\r\n"); },
       std::string(10000, 'b'), limits.request},
  };
  for (const auto& c : cases) {
    const auto start = steady_clock::now();  // a new connection's limit runs from its opening
    Client client(host);
    c.begin(client);
    size_t sent = 0;
    const bool closed = client.closedWithin(milliseconds(5000), [&] {
      if (sent < c.trickle.size()) client.send(c.trickle.substr(sent++, 1));
    });
    const auto took = std::chrono::duration_cast<milliseconds>(steady_clock::now() - start);
    EXPECT_TRUE(closed) << c.what;
    EXPECT_GE(took, c.limit) << c.what;
    if (!c.trickle.empty()) {
      EXPECT_GT(sent, 10u) << c.what << ": still sending when closed";
    }
    EXPECT_EQ(client.received.find("HTTP/1.1 4"), std::string::npos) << c.what;
  }
}

// Clients that keep the listener busy: idle ones that reconnect as soon as
// they are pushed out, and slow ones that send a header a byte at a time.
class Crowd {
 public:
  Crowd(const std::string& host, int idle, int slow) {
    threads_.emplace_back([=, this] { run(host, idle, ""); });
    threads_.emplace_back([=, this] { run(host, slow, "GET / HTTP/1.1\r\nX: aaaaaaaa"); });
  }
  ~Crowd() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }
  int reconnects() const { return reconnects_; }

 private:
  void run(const std::string& host, int n, const std::string& trickle) {
    std::vector<std::unique_ptr<Client>> clients;
    std::vector<size_t> sent(n, 0);
    for (int i = 0; i < n; ++i) clients.push_back(std::make_unique<Client>(host));
    while (!stop_) {
      for (int i = 0; i < n; ++i) {
        bool gone = clients[i]->closed();
        if (!gone && !trickle.empty()) {
          gone = !clients[i]->send(trickle.substr(sent[i]++ % trickle.size(), 1));
        }
        if (gone) {
          clients[i] = std::make_unique<Client>(host);
          ++reconnects_;
        }
      }
      std::this_thread::sleep_for(milliseconds(trickle.empty() ? 1 : 20));
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<int> reconnects_{0};
  std::vector<std::thread> threads_;
};

TEST(ListenerLimitsTest, RequestsAreAnsweredWhileACrowdKeepsReconnecting) {
  ListenerLimits limits;
  limits.maxConnections = 32;
  LoopbackServer net(echo(), limits);
  // More slow clients than slots: the slots are all taken by requests that
  // arrive, and every idle newcomer pushes the oldest of them out.
  Crowd crowd(net.host(), 80, 40);
  ASSERT_TRUE(eventually([&] {
    const Listener::Census c = net.listener().census();
    return c.idle + c.arriving == limits.maxConnections && crowd.reconnects() > 0;
  })) << "the crowd never filled the slots";
  for (int i = 0; i < 30; ++i) {
    // A newcomer that has not sent a byte yet looks like the crowd, and a
    // burst of the crowd can push it out: a request lost before any reply is
    // sent again once, as the page's next poll would.
    RawReply r = net.request("GET", "/page");
    if (r.status == 0) r = net.request("GET", "/page");
    EXPECT_EQ(r.status, 200) << "request " << i;
  }
  // The requests may all be answered before the crowd has come round many
  // times; what counts is that it keeps being pushed out.
  EXPECT_TRUE(eventually([&] { return crowd.reconnects() > 80; }))
      << "the crowd was not pushed out: " << crowd.reconnects() << " reconnects";
}

TEST(ListenerListenTest, NoOtherSocketCanTakeTheAddress) {
  auto l = Listener::listen("127.0.0.1", 0);
  ASSERT_TRUE(l.ok()) << l.message();
  EXPECT_TRUE(l.value()->holdsAddressAlone());
  asio::io_context ioc;
  asio::ip::tcp::acceptor other(ioc);
  other.open(asio::ip::tcp::v4());
  other.set_option(asio::socket_base::reuse_address(true));
  boost::system::error_code ec;
  other.bind(endpointOf(l.value()->localAddress()), ec);
  EXPECT_TRUE(ec) << "a second socket bound the listener's address";
}

TEST(ListenerListenTest, UnusableAddressIsAnError) {
  auto l = Listener::listen("203.0.113.1", 0);  // not an address of this machine
  EXPECT_FALSE(l.ok());
  EXPECT_FALSE(l.message().empty());
}

}  // namespace

}  // namespace http
