/*
 * Builds JSON and plain-text replies, routes requests by path, and looks up headers, query values
 * and cookies. The reply builders set their headers through setHeader, which keeps one entry per
 * name. The lookups return the empty text for a missing name, so callers cannot tell an absent
 * value from an empty one.
 */
#include "http/message.h"

#include <algorithm>
#include <memory>
#include <string_view>
#include <unordered_map>

#include "base/ascii.h"
#include "base/hex.h"
#include "text/unicode.h"

namespace http {

namespace {

// On false, `out` may hold the part decoded so far; callers must drop it.
bool unescape(const std::string& in, std::string& out) {
  out.clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '+') {
      out += ' ';
    } else if (in[i] == '%') {
      // Both digits must exist: "%4" has size 2, so 0 + 2 >= 2 fails, while "%41" gives 4 * 16 + 1
      // = 65, 'A'.
      if (i + 2 >= in.size()) return false;
      int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
      if (hi < 0 || lo < 0) return false;
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += in[i];
    }
  }
  return true;
}

}  // namespace

std::string Request::header(const std::string& name) const {
  for (const auto& [k, v] : headers) {
    if (equalAsciiFold(k, name)) return v;
  }
  return "";
}

Response& Response::setHeader(const std::string& name, const std::string& value) {
  // Erasing before appending moves a replaced header to the end, under its new spelling.
  std::erase_if(headers_, [&](const auto& h) { return equalAsciiFold(h.first, name); });
  headers_.emplace_back(name, value);
  return *this;
}

std::string Response::header(const std::string& name) const {
  for (const auto& [k, v] : headers_) {
    if (equalAsciiFold(k, name)) return v;
  }
  return "";
}

Response writeJSON(int status, const json::Table& value) {
  Response reply(status, json::encode(value) + "\n");
  reply.setHeader("Content-Type", "application/json; charset=utf-8");
  reply.setHeader("Cache-Control", "no-store");
  return reply;
}

Response writeErr(int status, const std::string& message) {
  return writeJSON(status, {{"error", json::str(message)}});
}

Response plainReply(int status, const std::string& text) {
  Response reply(status, text + "\n");
  reply.setHeader("Content-Type", "text/plain; charset=utf-8");
  return reply;
}

Handler makeRouter(std::vector<std::pair<std::string, Handler>> routes, Handler fallback) {
  // Copies of the returned handler share this one table.
  auto table =
      std::make_shared<std::unordered_map<std::string, Handler>>(routes.begin(), routes.end());
  return [table, fallback](const Request& r) {
    auto it = table->find(r.path);
    return (it == table->end() ? fallback : it->second)(r);
  };
}

std::string queryValue(const std::string& query, const std::string& key) {
  size_t start = 0;
  // `end + 1` passes the size after the last pair, which ends the loop.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    if (end == std::string::npos) end = query.size();
    std::string pair = query.substr(start, end - start);
    start = end + 1;
    // With key "b", "a=1;b=2&b=3" gives "3": the pair holding ';' is skipped whole.
    if (pair.empty() || pair.find(';') != std::string::npos) continue;
    size_t eq = pair.find('=');
    std::string k, v;
    if (!unescape(pair.substr(0, eq), k)) continue;
    if (!unescape(eq == std::string::npos ? "" : pair.substr(eq + 1), v)) continue;
    if (k == key) return v;
  }
  return "";
}

std::string cookieValue(const Request& r, const std::string& name) {
  const std::string cookies = r.header("Cookie");
  size_t start = 0;
  while (start < cookies.size()) {
    size_t end = cookies.find(';', start);
    if (end == std::string::npos) end = cookies.size();
    std::string_view pair(cookies.data() + start, end - start);
    start = end + 1;
    while (!pair.empty() && pair.front() == ' ') pair.remove_prefix(1);
    const size_t eq = pair.find('=');
    // Names match by exact case, and only the first '=' splits: "a=b=c" gives "b=c", undecoded.
    if (eq != std::string_view::npos && pair.substr(0, eq) == name) {
      return std::string(pair.substr(eq + 1));
    }
  }
  return "";
}

}  // namespace http
