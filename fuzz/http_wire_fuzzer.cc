// The HTTP listener with the program's real routes, fed raw bytes over
// loopback TCP: request lines, headers, bodies, pipelining, truncation.
//
// Each input is sent on a new connection, whose sending side is then shut;
// the reply is read until the server closes the connection. In the input,
// "{HOST}" stands for the listener's address and "{TOKEN}" for the token, so
// that inputs reach the guarded handlers whatever port this run got.
//
// Invariants: the server closes every connection, and its thread ends, soon
// after the request bytes end; whatever it answers begins with an HTTP/1.1 status line of an
// expected code; no handler faults (no internal-error reply); and after every
// BMP_FUZZ_PING_EVERY-th input (default 8, and the first) a well-formed
// GET /api/ping on a fresh connection is still answered 200 {"ok":"1"}.
// BMP_FUZZ_SHOW=1 prints each reply to standard error (for replaying one
// input by hand).
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/server.h"
#include "fuzz_support.h"
#include "http/listener.h"

namespace {

using std::chrono::steady_clock;

constexpr char kToken[] = "0123456789abcdef0123456789abcdef";
constexpr auto kCloseLimit = std::chrono::seconds(5);

std::string host;  // "127.0.0.1:PORT"
int port = 0;
int pingEvery = 8;
bool show = false;

void replaceAll(std::string& s, std::string_view from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// Threads of this process, as the system lists them.
int threadCount() {
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) fuzz::violated("cannot list /proc/self/task");
  int n = 0;
  while (const dirent* e = ::readdir(dir)) n += e->d_name[0] != '.';
  ::closedir(dir);
  return n;
}

int connectLoopback() {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fuzz::violated("no socket");
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Non-blocking from the start: libFuzzer's timer signal would interrupt a
  // blocking connect.
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) {
      fuzz::violated("the listener refused a connection", std::strerror(errno));
    }
    pollfd p{fd, POLLOUT, 0};
    while (::poll(&p, 1, -1) < 0) {
      if (errno != EINTR) fuzz::violated("poll", std::strerror(errno));
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) fuzz::violated("the listener refused a connection", std::strerror(err));
  }
  return fd;
}

// Sends `bytes`, shuts the sending side and reads until the server closes.
// Sending and reading run together, so a server answering a pipelined
// request while more bytes are on their way never waits on us.
std::string exchange(const std::string& bytes) {
  const int threadsBefore = threadCount();
  const int fd = connectLoopback();
  const auto deadline = steady_clock::now() + kCloseLimit;
  size_t sent = 0;
  bool shut = false;
  std::string reply;
  char buf[65536];
  for (;;) {
    if (sent == bytes.size() && !shut) {
      ::shutdown(fd, SHUT_WR);
      shut = true;
    }
    pollfd p{fd, static_cast<short>(POLLIN | (shut ? 0 : POLLOUT)), 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now())
            .count();
    if (left <= 0) {
      ::close(fd);
      fuzz::violated("connection still open 5 s after the request bytes ended", bytes);
    }
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    if (!shut && (p.revents & (POLLOUT | POLLERR))) {
      const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += static_cast<size_t>(n);
      } else if (errno != EAGAIN && errno != EINTR) {
        sent = bytes.size();  // the server hung up first
      }
    }
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        reply.append(buf, static_cast<size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
        break;
      }
    }
  }
  ::close(fd);
  // The connection must stop counting, and then its thread (and the name
  // lookups it started) must be gone: only then is everything the input
  // allocated freed again, which the per-input leak check relies on.
  while (http::Listener::openConnections() != 0 || threadCount() > threadsBefore) {
    if (steady_clock::now() > deadline) {
      fuzz::violated("a connection's thread still runs 5 s into the exchange", bytes);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return reply;
}

void checkReply(const std::string& reply, const std::string& input) {
  if (reply.empty()) return;  // the request ended before its header did
  fuzz::check(reply.starts_with("HTTP/1.1 ") && reply.size() >= 12,
              "reply does not begin with a status line", reply);
  static const std::string_view kCodes[] = {"200", "400", "403", "404", "405", "431"};
  const std::string_view code = std::string_view(reply).substr(9, 3);
  bool known = false;
  for (auto c : kCodes) known = known || c == code;
  fuzz::check(known, "reply with an unexpected status", reply.substr(0, 200));
  fuzz::check(reply.find("Interner Fehler") == std::string::npos &&
                  reply.find("500 Internal Server Error") == std::string::npos,
              "a handler faulted", input);
}

void checkPing() {
  const std::string req = "GET /api/ping HTTP/1.1\r\nHost: " + host + "\r\nX-Token: " + kToken +
                          "\r\nConnection: close\r\n\r\n";
  const std::string reply = exchange(req);
  fuzz::check(reply.starts_with("HTTP/1.1 200 ") && reply.ends_with("\r\n\r\n{\"ok\":\"1\"}\n"),
              "the server no longer answers a well-formed ping", reply);
}

std::vector<core::rawConn> scanRows() {
  return {
      {101, "browser", "C:\\Programme\\Browser\\browser.exe", "Firma", "Ein Browser", true,
       "8.8.8.8", 443},
      {102, "svchost", "C:\\Windows\\System32\\svchost.exe", "Microsoft", "", false,
       "2a00:1450:4001::1", 443},
      {103, "lokal", "C:\\lokal.exe", "", "", false, "192.168.1.1", 80},
      {104, "System", "", "", "", false, "1.1.1.1", 443},
  };
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLog();
  if (const char* every = std::getenv("BMP_FUZZ_PING_EVERY")) {
    pingEvery = std::max(1, std::atoi(every));
  }
  show = std::getenv("BMP_FUZZ_SHOW") != nullptr;
  auto* platform = new fuzz::FuzzPlatform;
  platform->record = false;
  platform->scanRows = scanRows();
  platform->rules = {{std::string(core::rulePrefix) + "browser.exe (00000000)",
                      "C:\\Programme\\Browser\\browser.exe", true}};

  // Handler threads end with their request, so that each input's threads are
  // gone when it returns.
  http::ListenerLimits limits;
  limits.threadKeep = std::chrono::milliseconds(0);
  auto listener = http::Listener::listen("127.0.0.1", 0, limits);
  if (!listener.ok()) fuzz::violated("no listener", listener.message());
  http::Listener* l = listener.value().release();
  host = l->localAddress();
  port = std::stoi(host.substr(host.rfind(':') + 1));
  auto resolver = [](const std::string&,
                     std::chrono::milliseconds) -> Result<std::vector<std::string>> {
    return fail("kein Name");
  };
  auto s = core::server::create(
      {.token = kToken,
       .code = std::string(32, 'c'),
       .session = std::string(32, 'e'),
       .host = host,
       .admin = true,
       .facts = {core::windowsDir("C:\\Windows"), "C:\\Tools\\Brandmauer-Posten.exe"},
       .platform = platform,
       .lookup = resolver,
       .quit = [](int, const std::string&) {},
       .history = fuzz::historyStore()});
  std::thread([l, h = s->routes()] { (void)l->serve(h); }).detach();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static uint64_t count = 0;
  std::string input(reinterpret_cast<const char*>(data), size);
  replaceAll(input, "{HOST}", host);
  replaceAll(input, "{TOKEN}", kToken);
  const std::string reply = exchange(input);
  if (show) std::fprintf(stderr, "---- reply:\n%s\n----\n", reply.c_str());
  checkReply(reply, input);
  if (count++ % static_cast<uint64_t>(pingEvery) == 0) checkPing();
  return 0;
}
