#include "http/listener.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core.hpp>
#include <exception>
#include <list>
#include <mutex>
#include <span>
#include <string_view>
#include <thread>

#include "http/handler_threads.h"
#include "http/wire.h"
#include "os/process.h"
#include "os/socket.h"

namespace http {

namespace beast = boost::beast;
namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using std::chrono::steady_clock;

namespace {

constexpr size_t kReadSize = 16 * 1024;

// A connection answered for the last time lingers: for this long (at most
// the request limit) the client may still send the rest of its request, which
// is read and dropped. Reading that rest, rather than closing at once, keeps
// the system from answering unread bytes with a reset, which can destroy the
// reply before the client reads it.
constexpr steady_clock::duration kLinger = std::chrono::seconds(2);

// Connections open in the process; see Listener::openConnections.
std::atomic<int> liveConnections{0};

enum class State {
  kNone,      // not yet placed, or closed
  kIdle,      // answered, kept alive, waiting for the first byte of its next request
  kArriving,  // new, or some of the request is here: not all of header and body
  kServed,    // its request is complete: a handler thread owns it
  kWriting,   // the rest of a reply is being sent
  kClosing,   // answered for the last time, or refused: lingers until closed
};

struct Connection;
using ConnectionPtr = std::shared_ptr<Connection>;
using ConnectionList = std::list<ConnectionPtr>;

struct Connection {
  explicit Connection(tcp::socket s) : socket(std::move(s)) { ++liveConnections; }
  ~Connection() {
    beast::error_code ec;
    socket.close(ec);
    if (--liveConnections == 0) os::releaseFreeMemory();
  }

  tcp::socket socket;
  beast::flat_buffer buffer;
  RequestReader reader;

  State state = State::kNone;
  bool open = true;
  steady_clock::time_point since;  // when it entered its state
  ConnectionList::iterator where;  // its place in the list of its state
  std::string outgoing;            // the reply on the wire, kept while it is sent
};

using Parsed = RequestReader::Outcome;

// Hands what has arrived to the connection's reader and drops what it took;
// body bytes pass through `bodyChunk`.
Parsed parseSome(Connection& c, std::span<char> bodyChunk) {
  const auto arrived = c.buffer.data();
  size_t used = 0;
  const Parsed parsed = c.reader.read(
      std::string_view(static_cast<const char*>(arrived.data()), arrived.size()), used, bodyChunk);
  c.buffer.consume(used);
  return parsed;
}

// How long a handler's thread, its reply sent, waits for the next request of
// the same connection before it hands the connection back to the waiting
// side: a busy client then costs no hand-over between threads.
constexpr auto kNextRequestWait = std::chrono::milliseconds(5);

// The caller of serve() accepts. One thread waits for the network: it reads
// what idle and arriving connections send, and runs every timer and
// completion. A complete request goes to a handler thread, which owns its
// connection until it hands it back: it runs the handler, sends the reply,
// and serves the next request at once when it follows within
// kNextRequestWait. The lists, the states and the timer, and every socket
// that no handler thread owns, are guarded by mu_.
class BeastServer : public Listener {
 public:
  explicit BeastServer(const ListenerLimits& limits)
      : limits_(limits),
        threads_(limits.threadKeep, static_cast<size_t>(std::max(1, limits.maxConnections))),
        acceptor_(ioc_),
        work_(asio::make_work_guard(ioc_)),
        timer_(ioc_) {}

  Status open(const std::string& address, int port) {
    beast::error_code ec;
    auto ip = asio::ip::make_address(address, ec);
    if (ec) return fail(ec.message());
    tcp::endpoint endpoint{ip, static_cast<unsigned short>(port)};
    acceptor_.open(endpoint.protocol(), ec);
    if (ec) return fail(ec.message());
    socket_ = static_cast<uintptr_t>(acceptor_.native_handle());
    if (Status st = os::useAddressExclusively(socket_); !st.ok()) return st;
    acceptor_.bind(endpoint, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return fail(ec.message());
    return {};
  }

  std::string localAddress() const override {
    beast::error_code ec;
    auto ep = acceptor_.local_endpoint(ec);
    return ep.address().to_string() + ":" + std::to_string(ep.port());
  }

  bool holdsAddressAlone() const override { return os::usesAddressExclusively(socket_); }

  // Accepts with blocking calls on the caller's thread: Asio's asynchronous
  // accept would import AcceptEx from mswsock.dll, which Windows does not
  // count among its KnownDLLs.
  Status serve(Handler handler) override {
    handler_ = std::make_shared<Handler>(std::move(handler));
    try {
      std::thread([this] { ioc_.run(); }).detach();
    } catch (const std::exception& e) {
      return fail(e.what());
    }
    for (;;) {
      beast::error_code ec;
      tcp::socket socket = acceptor_.accept(ioc_, ec);
      if (ec) {
        // Running out of descriptors or memory passes; a closed listener does not.
        if (ec == asio::error::bad_descriptor || ec == asio::error::operation_aborted) {
          return fail(ec.message());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }
      Lock lock(mu_);
      admit(std::move(socket));
    }
  }

  Census census() const override {
    return {counts_[0].load(), counts_[1].load(), counts_[2].load(), counts_[3].load(),
            static_cast<int>(threads_.threads())};
  }

 private:
  using Lock = std::lock_guard<std::mutex>;

  // Every connection holds a slot until it is answered for the last time:
  // one whose reply the client does not take holds it as long as one whose
  // handler runs.
  int slotsTaken() const {
    return static_cast<int>(idle_.size() + arriving_.size() + served_.size() + writing_.size());
  }

  void admit(tcp::socket socket) {
    auto c = std::make_shared<Connection>(std::move(socket));
    beast::error_code ec;
    c->socket.non_blocking(true, ec);  // reads and writes without waiting come first
    if (ec) return;
    if (slotsTaken() >= limits_.maxConnections) {
      // A waiting client loses least, then one that has not taken its reply
      // (it was answered once), then one whose request is still arriving.
      if (!idle_.empty()) {
        close(idle_.front());
      } else if (!writing_.empty()) {
        close(writing_.front());
      } else if (!arriving_.empty()) {
        close(arriving_.front());
      } else {
        return sendAndClose(c, busyReply());
      }
    }
    // A new connection owes its first request from the moment it opens.
    enter(c, State::kArriving);
    // A client usually sends its request right after connecting: one that is
    // here already is under way before the next newcomer looks for room.
    const size_t n = c->socket.read_some(c->buffer.prepare(kReadSize), ec);
    c->buffer.commit(n);
    if (ec == asio::error::would_block) return read(c);
    if (ec) return close(c);
    parse(c);
  }

  ConnectionList& listOf(State state) {
    switch (state) {
      case State::kIdle:
        return idle_;
      case State::kArriving:
        return arriving_;
      case State::kServed:
        return served_;
      case State::kWriting:
        return writing_;
      default:
        return closing_;
    }
  }

  // Moves `c` into `state`, at the end of that state's list, so that each
  // list stays in the order in which its members entered.
  void enter(const ConnectionPtr& c, State state) {
    ConnectionList& to = listOf(state);
    if (c->state == State::kNone) {
      c->where = to.insert(to.end(), c);
    } else {
      to.splice(to.end(), listOf(c->state), c->where);
    }
    c->state = state;
    c->since = steady_clock::now();
    if (state == State::kClosing && closing_.size() > static_cast<size_t>(limits_.maxConnections)) {
      close(closing_.front());
    }
    recount();
    arm();
  }

  // Closes at once, without a reply; pending reads and writes end with an error.
  void close(ConnectionPtr c) {
    if (!c->open) return;
    c->open = false;
    if (c->state != State::kNone) listOf(c->state).erase(c->where);
    c->state = State::kNone;
    beast::error_code ec;
    c->socket.close(ec);
    recount();
  }

  void recount() {
    counts_[0] = static_cast<int>(idle_.size());
    counts_[1] = static_cast<int>(arriving_.size());
    counts_[2] = static_cast<int>(served_.size() + writing_.size());
    counts_[3] = static_cast<int>(writing_.size());
  }

  void read(const ConnectionPtr& c) {
    c->socket.async_read_some(c->buffer.prepare(kReadSize),
                              [this, c](beast::error_code ec, size_t n) {
                                Lock lock(mu_);
                                if (!c->open) return;
                                c->buffer.commit(n);
                                // Gone or broken mid-request: no reply is owed.
                                if (ec) return close(c);
                                if (c->state == State::kClosing) {  // lingers
                                  c->buffer.consume(c->buffer.size());
                                  return read(c);
                                }
                                if (c->state == State::kIdle) enter(c, State::kArriving);
                                parse(c);
                              });
  }

  void parse(const ConnectionPtr& c) { proceed(c, parseSome(*c, bodyChunk_)); }

  void proceed(const ConnectionPtr& c, Parsed parsed) {
    switch (parsed) {
      case Parsed::kNeedMore:
        return read(c);
      case Parsed::kBadRequest:
        return sendAndClose(c, badRequestReply());
      case Parsed::kHeaderTooLarge:
        return sendAndClose(c, headerTooLargeReply());
      case Parsed::kComplete:
        enter(c, State::kServed);
        if (!threads_.run([this, c] { serveOwned(c); })) {
          sendAndClose(c, busyReply());  // no thread to be had
        }
        return;
    }
  }

  // On a handler thread, which owns `c` (served, its request complete) until
  // it hands it back under mu_.
  void serveOwned(const ConnectionPtr& c) {
    char bodyChunk[16384];
    for (;;) {
      Response res;
      try {
        res = (*handler_)(c->reader.request());
      } catch (...) {
        // Faults in guarded API handlers are answered by the guard; this is
        // the last line for everything else: the connection ends, the
        // process goes on.
        Lock lock(mu_);
        return sendAndClose(c, handlerFaultReply());
      }
      c->outgoing = wireReply(res, c->reader.keepAlive(), c->reader.head());
      beast::error_code ec;
      size_t sent = c->socket.write_some(asio::buffer(c->outgoing), ec);
      if (ec == asio::error::would_block) ec = {};
      if (ec || sent < c->outgoing.size() || !c->reader.keepAlive()) {
        Lock lock(mu_);
        if (ec) return close(c);
        enter(c, State::kWriting);
        return sendRest(c, sent, &BeastServer::replied);
      }
      c->outgoing = std::string();
      if (c->buffer.size() == 0 &&
          os::waitReadable(static_cast<uintptr_t>(c->socket.native_handle()), kNextRequestWait)) {
        const size_t n = c->socket.read_some(c->buffer.prepare(kReadSize), ec);
        c->buffer.commit(n);
        if (ec && ec != asio::error::would_block) {
          Lock lock(mu_);
          return close(c);
        }
      }
      if (c->buffer.size() == 0) {
        Lock lock(mu_);
        enter(c, State::kIdle);
        return read(c);
      }
      const Parsed parsed = parseSome(*c, bodyChunk);
      if (parsed == Parsed::kComplete) continue;
      Lock lock(mu_);
      if (parsed == Parsed::kNeedMore) enter(c, State::kArriving);
      return proceed(c, parsed);
    }
  }

  // Sends what is left of c->outgoing from `sent` on, then calls `then`.
  // One write at a time, each started under mu_: Asio's composed
  // async_write would start its next write on the network thread without
  // the lock, while another thread may be closing the socket.
  void sendRest(const ConnectionPtr& c, size_t sent,
                void (BeastServer::*then)(const ConnectionPtr&)) {
    if (sent == c->outgoing.size()) return (this->*then)(c);
    c->socket.async_write_some(asio::buffer(c->outgoing.data() + sent, c->outgoing.size() - sent),
                               [this, c, sent, then](beast::error_code ec, size_t n) {
                                 Lock lock(mu_);
                                 if (!c->open) return;
                                 if (ec) return close(c);
                                 sendRest(c, sent + n, then);
                               });
  }

  void replied(const ConnectionPtr& c) {
    c->outgoing = std::string();
    if (!c->reader.keepAlive()) return linger(c);
    // The next request may be here already.
    if (c->buffer.size() > 0) {
      enter(c, State::kArriving);
      return parse(c);
    }
    enter(c, State::kIdle);
    read(c);
  }

  // A last reply, then the connection is closed; it holds no slot meanwhile.
  void sendAndClose(const ConnectionPtr& c, const Response& reply) {
    c->outgoing = wireReply(reply, /*keepAlive=*/false, /*headOnly=*/false);
    enter(c, State::kClosing);
    beast::error_code ec;
    size_t sent = c->socket.write_some(asio::buffer(c->outgoing), ec);
    if (ec == asio::error::would_block) ec = {};
    if (ec) return close(c);
    sendRest(c, sent, &BeastServer::linger);
  }

  // Its last reply sent, the connection lingers (kLinger) until the client
  // closes it or the time is up.
  void linger(const ConnectionPtr& c) {
    c->outgoing = std::string();
    beast::error_code ec;
    c->socket.shutdown(tcp::socket::shutdown_send, ec);
    if (c->state != State::kClosing) enter(c, State::kClosing);
    c->buffer.consume(c->buffer.size());
    read(c);
  }

  steady_clock::duration lingerLimit() const {
    return std::min<steady_clock::duration>(kLinger, limits_.request);
  }

  // Sets the timer to the earliest deadline: each list's first member is the
  // one that entered its state first.
  void arm() {
    steady_clock::time_point earliest = steady_clock::time_point::max();
    auto consider = [&](const ConnectionList& list, steady_clock::duration limit) {
      if (!list.empty()) earliest = std::min(earliest, list.front()->since + limit);
    };
    consider(idle_, limits_.idle);
    consider(arriving_, limits_.request);
    consider(writing_, limits_.request);
    consider(closing_, lingerLimit());
    if (earliest >= armedFor_) return;  // the timer goes off sooner and looks again
    armedFor_ = earliest;
    timer_.expires_at(earliest);
    timer_.async_wait([this](beast::error_code ec) {
      if (ec == asio::error::operation_aborted) return;  // set anew meanwhile
      Lock lock(mu_);
      armedFor_ = steady_clock::time_point::max();
      sweep();
      arm();
    });
  }

  void sweep() {
    const steady_clock::time_point now = steady_clock::now();
    auto expire = [&](ConnectionList& list, steady_clock::duration limit) {
      while (!list.empty() && list.front()->since + limit <= now) close(list.front());
    };
    expire(idle_, limits_.idle);
    expire(arriving_, limits_.request);
    expire(writing_, limits_.request);
    expire(closing_, lingerLimit());
  }

  const ListenerLimits limits_;
  HandlerThreads threads_;
  asio::io_context ioc_;
  tcp::acceptor acceptor_;
  uintptr_t socket_ = 0;
  asio::executor_work_guard<asio::io_context::executor_type> work_;  // runs without end
  std::shared_ptr<Handler> handler_;

  std::mutex mu_;
  ConnectionList idle_, arriving_, served_, writing_, closing_;
  asio::steady_timer timer_;
  steady_clock::time_point armedFor_ = steady_clock::time_point::max();
  std::atomic<int> counts_[4] = {};
  char bodyChunk_[16384];  // body bytes land here first, under mu_
};

}  // namespace

int Listener::openConnections() { return liveConnections.load(); }

Result<std::unique_ptr<Listener>> Listener::listen(const std::string& address, int port,
                                                   const ListenerLimits& limits) {
  auto server = std::make_unique<BeastServer>(limits);
  Status st = server->open(address, port);
  if (!st.ok()) return st.error();
  return std::unique_ptr<Listener>(std::move(server));
}

}  // namespace http
