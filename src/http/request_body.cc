#include "http/request_body.h"

#include <boost/json.hpp>

#include "text/json_depth.h"
#include "text/json_surrogates.h"
#include "text/unicode.h"

namespace http {

Result<std::map<std::string, std::string>> decodeBody(const Request& r,
                                                      const std::vector<std::string>& fields) {
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;
  // Unknown members may nest deeply, but not without bound: the parser
  // recurses once per level on the request's thread. Values in a monotonic
  // resource are freed without recursing.
  options.max_depth = json::kMaxJsonDepth;
  boost::json::monotonic_resource storage;
  boost::json::stream_parser parser({}, options);
  parser.reset(&storage);
  boost::system::error_code ec;
  std::string mended;
  const std::string_view text = json::mendLoneSurrogates(r.body, mended);
  parser.write_some(text.data(), text.size(), ec);
  if (!ec && !parser.done()) {
    // The body ended inside the value, or the kept bytes did.
    if (r.bodyTruncated) return fail("Anfrage zu groß");
    parser.finish(ec);
  }
  if (ec) return fail(ec.message());
  boost::json::value value = parser.release();

  std::map<std::string, std::string> out;
  for (const auto& f : fields) out[f] = "";
  if (value.is_null()) return out;
  if (!value.is_object()) return fail("JSON-Objekt erwartet");
  for (const auto& member : value.as_object()) {
    for (const auto& f : fields) {
      if (!text::equalFold(member.key(), f)) continue;
      if (member.value().is_string()) {
        const auto& s = member.value().as_string();
        out[f] = std::string(s.data(), s.size());
      } else if (member.value().is_null()) {
        out[f] = "";
      } else {
        return fail("\"" + f + "\" muss ein Text sein");
      }
    }
  }
  return out;
}

}  // namespace http
