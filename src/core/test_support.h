// Test helpers for the server: a fake platform, a quit recorder and the real
// HTTP listener on a loopback port with a raw client.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/http_client.h"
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

using RawReply = http_client::Reply;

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
    return http_client::exchange(host(), bytes);
  }

  // One request with "Connection: close"; `extra` holds further header lines.
  RawReply request(const std::string& method, const std::string& target,
                   const std::string& extra = "", const std::string& body = "",
                   const std::string& hostHeader = "") const {
    return http_client::request(host(), method, target, extra, body, hostHeader);
  }

 private:
  HttpServer* listener_;
};
