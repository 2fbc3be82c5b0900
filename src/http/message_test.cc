/*
 * Pins the exact bytes of the JSON replies: key order, escapes and the closing line feed.
 */
#include "http/message.h"

#include <gtest/gtest.h>

namespace http {

namespace {

TEST(JsonReplyTest, TablesSortedAndTextsEscaped) {
  Response w = writeJSON(201, {{"z", json::str("<a & b>")},
                               {"a", json::boolean(true)},
                               {"m", json::str("Zeile\u2028Absatz\u2029\"\\\x01")}});
  EXPECT_EQ(w.status(), 201);
  // The table was given as z, a, m; the body must list a, m, z.
  EXPECT_EQ(w.body(),
            "{\"a\":true,\"m\":\"Zeile\\u2028Absatz\\u2029\\\"\\\\\\u0001\","
            "\"z\":\"\\u003ca \\u0026 b\\u003e\"}\n");
  Response e = writeErr(403, "Ungültiger Host");
  EXPECT_EQ(e.body(), "{\"error\":\"Ungültiger Host\"}\n");  // ü as two bytes
}

}  // namespace

}  // namespace http
