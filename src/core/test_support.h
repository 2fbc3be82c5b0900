// Test helpers for the server: a fake platform, a quit recorder and the real
// HTTP listener on a loopback port with a raw client.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/http_server.h"
#include "core/server.h"

// A platform whose answers the test sets and whose calls it reads back.
class FakePlatform : public Platform {
 public:
  std::mutex mu;
  Result<std::vector<rawConn>> scanResult = std::vector<rawConn>{};
  Result<std::vector<Rule>> rulesResult = std::vector<Rule>{};
  Status addResult;
  std::map<std::string, Status> removeResults;  // by name; default success
  std::vector<std::string> calls;               // "addBlock <path> | <name>", "removeRule <name>"

  Result<std::vector<rawConn>> rawScan() override {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back("rawScan");
    return scanResult;
  }
  Result<std::vector<Rule>> listRules() override {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back("listRules");
    return rulesResult;
  }
  Status addBlock(const std::string& path, const std::string& name) override {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back("addBlock " + path + " | " + name);
    return addResult;
  }
  Status removeRule(const std::string& name) override {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back("removeRule " + name);
    auto it = removeResults.find(name);
    return it == removeResults.end() ? Status{} : it->second;
  }
  bool isAdmin() override { return true; }
  Status relaunchElevated() override { return fail("not here"); }
  void openUI(const std::string&) override {}

  std::vector<std::string> callsStartingWith(const std::string& prefix) {
    std::lock_guard<std::mutex> l(mu);
    std::vector<std::string> out;
    for (const auto& c : calls)
      if (c.rfind(prefix, 0) == 0) out.push_back(c);
    return out;
  }
};

// Records quit calls instead of ending the process.
struct QuitRecorder {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<int, std::string>> calls;

  QuitFn fn() {
    return [this](int code, const std::string& reason) {
      std::lock_guard<std::mutex> l(mu);
      calls.emplace_back(code, reason);
      cv.notify_all();
    };
  }
  bool waitFor(size_t n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, limit, [&] { return calls.size() >= n; });
  }
};

inline const std::string kTestToken = "0123456789abcdef0123456789abcdef";

// A resolver that knows no names and answers at once.
inline ResolverFn noNames() {
  return [](const std::string&, std::chrono::milliseconds) -> Result<std::vector<std::string>> {
    return fail("no name");
  };
}

// A parsed HTTP response.
struct RawReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const {
    auto lower = [](std::string t) {
      for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      return t;
    };
    for (const auto& [k, v] : headers)
      if (lower(k) == lower(name)) return v;
    return "";
  }
};

// The real listener on 127.0.0.1:0 serving the server's routes on a
// background thread. The listener lives until the test program ends.
class LoopbackServer {
 public:
  explicit LoopbackServer(Handler handler) {
    auto l = HttpServer::listen("127.0.0.1", 0);
    EXPECT_TRUE(l.ok());
    listener_ = l.value().release();
    std::thread([h = std::move(handler), l = listener_] { (void)l->serve(h); }).detach();
  }
  std::string host() const { return listener_->localAddress(); }

  // Sends `bytes` on a new connection and reads until the server closes it.
  std::string exchange(const std::string& bytes) const {
    namespace asio = boost::asio;
    asio::io_context ioc;
    asio::ip::tcp::socket s(ioc);
    std::string h = host();
    size_t colon = h.rfind(':');
    s.connect({asio::ip::make_address(h.substr(0, colon)),
               static_cast<unsigned short>(std::stoi(h.substr(colon + 1)))});
    asio::write(s, asio::buffer(bytes));
    std::string out;
    boost::system::error_code ec;
    asio::read(s, asio::dynamic_buffer(out), ec);
    return out;
  }

  // One request with "Connection: close"; `extra` holds further header lines.
  RawReply request(const std::string& method, const std::string& target,
                   const std::string& extra = "", const std::string& body = "",
                   const std::string& hostHeader = "") const {
    std::string req = method + " " + target + " HTTP/1.1\r\nHost: " +
                      (hostHeader.empty() ? host() : hostHeader) + "\r\n" + extra +
                      "Content-Length: " + std::to_string(body.size()) +
                      "\r\nConnection: close\r\n\r\n" + body;
    return parse(exchange(req));
  }

  static RawReply parse(const std::string& raw) {
    RawReply r;
    size_t end = raw.find("\r\n\r\n");
    if (end == std::string::npos) return r;
    r.status = std::stoi(raw.substr(9, 3));
    size_t pos = raw.find("\r\n") + 2;
    while (pos < end) {
      size_t eol = raw.find("\r\n", pos);
      std::string line = raw.substr(pos, eol - pos);
      size_t colon = line.find(':');
      r.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
      pos = eol + 2;
    }
    r.body = raw.substr(end + 4);
    return r;
  }

 private:
  HttpServer* listener_;
};
