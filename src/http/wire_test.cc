// The wire form without a socket: request bytes in, the parsed request or
// the refusal out; a Response in, the exact bytes of its reply out.
#include "http/wire.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace http {

namespace {

using Outcome = RequestReader::Outcome;

// What one run of readRequest ends with, copied out of the reader so that it outlives it.
// `keepAlive` and `head` tell something only with kComplete, since read() sets them just before
// that outcome.
struct Read {
  Outcome outcome = Outcome::kNeedMore;
  Request request;
  bool keepAlive = false;
  bool head = false;
  std::string rest;  // the bytes the reader left for the next request
};

// Feeds `bytes` to a new reader `piece` bytes at a time, as they might come
// off a connection, and keeps what the reader does not take for the next
// call, as the listener does. Stops at the first outcome that needs no more.
Read readRequest(const std::string& bytes, size_t piece) {
  RequestReader reader;
  char chunk[1000];  // smaller than some bodies: they pass in several rounds
  // Bytes fed but not yet taken by the reader; each round appends to them and then drops what was
  // used.
  std::string pending;
  size_t fed = 0;
  for (;;) {
    // The clamp makes kWhole, the largest size_t, feed everything in the first round; 17 bytes in
    // pieces of 7 go as 7, 7 and 3.
    const size_t n = std::min(piece, bytes.size() - fed);
    pending.append(bytes, fed, n);
    fed += n;
    size_t used = 0;
    const Outcome outcome = reader.read(pending, used, chunk);
    // Must come before the next append, or the reader would be given the same bytes twice.
    pending.erase(0, used);
    // The second condition ends the loop for a request that stays unfinished: kNeedMore is then
    // the result. Without it the loop would go on feeding nothing.
    if (outcome != Outcome::kNeedMore || fed == bytes.size()) {
      // The rest joins what the reader left with what was never fed, so it is the same for every
      // piece size. The first pipelined request is 28 bytes long: in pieces of 7 the fourth
      // completes it, `pending` is empty and the whole rest comes from `bytes`.
      return {outcome, reader.request(), reader.keepAlive(), reader.head(),
              pending + bytes.substr(fed)};
    }
  }
}

// 3 * 65536 + 7 = 196,615 bytes. Fed at once, the keeping limit falls inside the 66th filling of
// the 1000-byte chunk: 65,000 bytes are kept by then, so 536 of that filling are added and the
// others dropped.
const std::string kBig(3 * kBodyKeep + 7, 'x');

// All at once, and in small pieces: the outcome must not depend on how the
// bytes arrive.
constexpr size_t kWhole = ~size_t{0};
// At 7 bytes a line such as "GET / HTTP/1.1" spans several calls, so the parser has to carry its
// state from one read() to the next.
constexpr size_t kPieces[] = {kWhole, 7};

TEST(HttpWireTest, RequestBytesBecomeARequest) {
  const struct {
    const char* what;
    std::string bytes;
    // The expected parts are undecoded, so "%41" stays as sent. For an absolute target, `host` is
    // the target's authority, which replaces any Host field. The large chunked case declares its
    // size in hex: 30000 is 196,608 bytes, three times kBodyKeep.
    std::string method, path, query, host, body;
    bool truncated, keepAlive, head;
    std::string rest;
  } cases[] = {
      {"origin form with a query", "GET /a/b?x=1&t=%41 HTTP/1.1\r\nHost: 127.0.0.1:8\r\n\r\n",
       "GET", "/a/b", "x=1&t=%41", "127.0.0.1:8", "", false, true, false, ""},
      {"any method, letter case kept",
       "pAtCh /p HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", "pAtCh", "/p", "", "h",
       "hello", false, true, false, ""},
      {"HEAD", "HEAD /x HTTP/1.1\r\nHost: h\r\n\r\n", "HEAD", "/x", "", "h", "", false, true, true,
       ""},
      {"Connection: close", "GET / HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n", "GET", "/",
       "", "h", "", false, false, false, ""},
      {"HTTP/1.0 closes", "GET / HTTP/1.0\r\nHost: h\r\n\r\n", "GET", "/", "", "h", "", false,
       false, false, ""},
      {"no Host field", "GET / HTTP/1.1\r\n\r\n", "GET", "/", "", "", "", false, true, false, ""},
      {"absolute form: the authority is the host",
       "GET http://127.0.0.1:9/a/b?x=1 HTTP/1.1\r\nHost: other\r\n\r\n", "GET", "/a/b", "x=1",
       "127.0.0.1:9", "", false, true, false, ""},
      {"absolute form without a path", "GET HTTPS://h:1 HTTP/1.1\r\n\r\n", "GET", "/", "", "h:1",
       "", false, true, false, ""},
      {"absolute form with a query alone", "GET http://h:1?t=2 HTTP/1.1\r\n\r\n", "GET", "/", "t=2",
       "h:1", "", false, true, false, ""},
      {"chunked body",
       "POST /c HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
       "5\r\nhello\r\n0\r\n\r\n",
       "POST", "/c", "", "h", "hello", false, true, false, ""},
      {"a body beyond the limit is kept up to it",
       "POST /big HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(kBig.size()) +
           "\r\n\r\n" + kBig,
       "POST", "/big", "", "h", kBig.substr(0, kBodyKeep), true, true, false, ""},
      {"a chunked body beyond the limit",
       "POST /big HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n30000\r\n" +
           std::string(0x30000, 'y') + "\r\n0\r\n\r\n",
       "POST", "/big", "", "", std::string(kBodyKeep, 'y'), true, true, false, ""},
      {"pipelined: the next request is left",
       "GET /1 HTTP/1.1\r\nHost: h\r\n\r\nGET /2 HTTP/1.1\r\nHo", "GET", "/1", "", "h", "", false,
       true, false, "GET /2 HTTP/1.1\r\nHo"},
  };
  for (const auto& c : cases) {
    for (size_t piece : kPieces) {
      SCOPED_TRACE(std::string(c.what) + (piece == kWhole ? ", at once" : ", in pieces"));
      const Read r = readRequest(c.bytes, piece);
      // Ends the test at once, because the fields below are filled only when a request completes.
      ASSERT_EQ(r.outcome, Outcome::kComplete);
      EXPECT_EQ(r.request.method, c.method);
      EXPECT_EQ(r.request.path, c.path);
      EXPECT_EQ(r.request.query, c.query);
      EXPECT_EQ(r.request.target, c.path + (c.query.empty() ? "" : "?" + c.query));
      EXPECT_EQ(r.request.host(), c.host);
      EXPECT_EQ(r.request.body.size(), c.body.size());
      // A plain == keeps a failure from printing bodies of up to 65,536 characters.
      EXPECT_TRUE(r.request.body == c.body);
      EXPECT_EQ(r.request.bodyTruncated, c.truncated);
      EXPECT_EQ(r.keepAlive, c.keepAlive);
      EXPECT_EQ(r.head, c.head);
      EXPECT_EQ(r.rest, c.rest);
    }
  }
}

TEST(HttpWireTest, UnfinishedAndMalformedRequests) {
  // The two cases with kLongLine never end their line, so only the size check in read() turns them
  // from kNeedMore into kBadRequest.
  const std::string kChunked = "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n";
  const std::string kLongLine(100 * 1024, 'a');  // a line, not ended, longer than a header may be
  const struct {
    const char* what;
    std::string bytes;
    Outcome outcome;
  } cases[] = {
      {"header not ended", "GET / HTTP/1.1\r\nHost: h\r\n", Outcome::kNeedMore},
      {"body not whole", "POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nhalf", Outcome::kNeedMore},
      {"not HTTP", "garbage\r\n\r\n", Outcome::kBadRequest},
      {"binary", std::string(1, '\0') + "\x01\x02 binary\r\n\r\n", Outcome::kBadRequest},
      {"a field without a colon", "GET / HTTP/1.1\r\nHost h\r\n\r\n", Outcome::kBadRequest},
      {"negative length", "GET / HTTP/1.1\r\nContent-Length: -5\r\n\r\n", Outcome::kBadRequest},
      {"two lengths", "GET / HTTP/1.1\r\nContent-Length: 10\r\nContent-Length: 11\r\n\r\n",
       Outcome::kBadRequest},
      {"two Host fields", "GET / HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", Outcome::kBadRequest},
      {"a malformed chunk",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\nhello\r\n0\r\n\r\n",
       Outcome::kBadRequest},
      {"a chunk line beyond 64 KiB", kChunked + "1;" + kLongLine, Outcome::kBadRequest},
      {"a trailer beyond 64 KiB", kChunked + "1\r\nx\r\n0\r\nX: " + kLongLine,
       Outcome::kBadRequest},
      {"a header beyond 64 KiB",
       "GET / HTTP/1.1\r\nX: " + std::string(100 * 1024, 'a') + "\r\n\r\n",
       Outcome::kHeaderTooLarge},
  };
  for (const auto& c : cases) {
    for (size_t piece : kPieces) {
      // Only the outcome is compared, since a request that did not complete has no dependable
      // fields.
      EXPECT_EQ(readRequest(c.bytes, piece).outcome, c.outcome)
          << c.what << (piece == kWhole ? ", at once" : ", in pieces");
    }
  }
}

TEST(HttpWireTest, OneReaderReadsTheRequestsOfAConnectionInTurn) {
  RequestReader reader;
  char chunk[16];
  std::string bytes =
      "POST /1 HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc"
      "GET /2?q HTTP/1.1\r\nX-Token: t\r\n\r\n";
  size_t used = 0;
  ASSERT_EQ(reader.read(bytes, used, chunk), Outcome::kComplete);
  // The finished request stays readable until the next read(), which starts a fresh one.
  EXPECT_EQ(reader.request().body, "abc");
  // Drops the 42 bytes of the first request, 39 of header and 3 of body, so that the second starts
  // at the front.
  bytes.erase(0, used);
  ASSERT_EQ(reader.read(bytes, used, chunk), Outcome::kComplete);
  EXPECT_EQ(used, bytes.size());
  // Nothing of the first request stays with the second.
  EXPECT_EQ(reader.request().path, "/2");
  EXPECT_EQ(reader.request().query, "q");
  EXPECT_EQ(reader.request().body, "");
  // The first request carried this header; finding it here would mean that its header list was
  // reused.
  EXPECT_EQ(reader.request().header("Content-Length"), "");
  EXPECT_EQ(reader.request().header("x-token"), "t");
}

// Unlike plainReply it adds no line feed, so Content-Length is the size of `body` itself.
Response textReply(int status, const std::string& body) {
  Response res(status, body);
  res.setHeader("Content-Type", "text/plain");
  return res;
}

TEST(HttpWireTest, AResponseBecomesTheExactBytesOfItsReply) {
  Response ordered(404, "nichts");
  // The third call removes "X-A" and appends "x-a", leaving Y before x-a.
  ordered.setHeader("X-A", "1").setHeader("Y", "2").setHeader("x-a", "3");
  const struct {
    const char* what;
    Response res;
    bool keepAlive;
    // The body is still set for a HEAD reply, so its length is counted before the serializer stops
    // after the header.
    bool headOnly;
    std::string wire;
  } cases[] = {
      {"kept alive", textReply(200, "hi"), true, false,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\nhi"},
      {"closed after", textReply(200, "hi"), false, false,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nConnection: close\r\n"
       "Content-Length: 2\r\n\r\nhi"},
      {"HEAD: the length of the body it would get, not the body", textReply(200, "hi"), true, true,
       "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n"},
      {"HEAD, closed after", textReply(403, "nein"), false, true,
       "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nConnection: close\r\n"
       "Content-Length: 4\r\n\r\n"},
      {"headers in the order set, a replaced one last", ordered, true, false,
       "HTTP/1.1 404 Not Found\r\nY: 2\r\nx-a: 3\r\nContent-Length: 6\r\n\r\nnichts"},
      {"no body", Response(200), true, false, "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wireReply(c.res, c.keepAlive, c.headOnly), c.wire) << c.what;
  }
}

TEST(HttpWireTest, TheListenersOwnRepliesAreExact) {
  // These replies are the last on their connection, so the expected bytes include "Connection:
  // close".
  const std::string plain = "Content-Type: text/plain; charset=utf-8\r\nConnection: close\r\n";
  const struct {
    Response res;
    // Lengths count bytes, not characters: the dash in the busy message takes three in UTF-8,
    // which makes the message 70 bytes, and the JSON around it with the line feed adds 13, giving
    // 83.
    std::string wire;
  } cases[] = {
      {badRequestReply(),
       "HTTP/1.1 400 Bad Request\r\n" + plain + "Content-Length: 16\r\n\r\n400 Bad Request\n"},
      {headerTooLargeReply(), "HTTP/1.1 431 Request Header Fields Too Large\r\n" + plain +
                                  "Content-Length: 36\r\n\r\n"
                                  "431 Request Header Fields Too Large\n"},
      {handlerFaultReply(), "HTTP/1.1 500 Internal Server Error\r\n" + plain +
                                "Content-Length: 26\r\n\r\n500 Internal Server Error\n"},
      {busyReply(),
       "HTTP/1.1 503 Service Unavailable\r\n"
       "Content-Type: application/json; charset=utf-8\r\nCache-Control: no-store\r\n"
       "Connection: close\r\nContent-Length: 83\r\n\r\n"
       "{\"error\":\"Zu viele gleichzeitige Anfragen – bitte gleich noch einmal versuchen\"}\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(wireReply(c.res, false, false), c.wire);
  }
}

}  // namespace

}  // namespace http
