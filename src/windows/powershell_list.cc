// parseList: the JSON output of the read scripts as records.
#include <boost/json.hpp>
#include <cmath>
#include <cstdint>
#include <limits>

#include "text/json_depth.h"
#include "text/json_surrogates.h"
#include "text/unicode.h"
#include "windows/powershell.h"
#include "windows/text.h"

namespace windows {

namespace {

namespace bj = boost::json;

// `key` is the spelling found in the input, so {"PORT":true} is reported as "PORT" ist keine ganze
// Zahl, not under the field's own name.
Error typeError(std::string_view key, std::string_view expected) {
  return fail("ungültiges JSON: \"" + std::string(key) + "\" ist " + std::string(expected));
}

// The type of the field passed by assign picks the overload. A null clears the field instead of
// leaving it alone, so the result does not depend on what it held before.
Status read(const bj::value& v, std::string_view key, std::string& out) {
  if (v.is_null()) {
    out.clear();
  } else if (v.is_string()) {
    // Copied by length, so an embedded NUL survives, and into the field's own memory, since the
    // parsed document is gone once parseList returns.
    out.assign(v.get_string().data(), v.get_string().size());
  } else {
    return typeError(key, "kein Text");
  }
  return {};
}

// Nothing is converted: 1 and "true" are errors here, not true.
Status read(const bj::value& v, std::string_view key, bool& out) {
  if (v.is_null()) {
    out = false;
  } else if (v.is_bool()) {
    out = v.get_bool();
  } else {
    return typeError(key, "kein Wahrheitswert");
  }
  return {};
}

// Integers as JSON writes them; a number written in fraction or exponent form
// is taken only when it is whole and exactly representable.
Status read(const bj::value& v, std::string_view key, int64_t& out) {
  // Above this bound neighbouring whole numbers share one double (2^53 + 1 reads as 2^53), so the
  // written value could not be told. The bound also keeps the cast below within int64_t: 1e300 is
  // whole, but stops here.
  constexpr double kExact = 9007199254740992.0;  // 2^53
  if (v.is_null()) {
    out = 0;
  } else if (v.is_int64()) {
    out = v.get_int64();
  } else if (v.is_uint64() && v.get_uint64() <= uint64_t(std::numeric_limits<int64_t>::max())) {
    // The range check keeps this cast from wrapping. 9223372036854775808 fails it and, not being a
    // double, ends in the error.
    out = static_cast<int64_t>(v.get_uint64());
  } else if (v.is_double() && std::trunc(v.get_double()) == v.get_double() &&
             std::fabs(v.get_double()) <= kExact) {
    out = static_cast<int64_t>(v.get_double());
  } else {
    return typeError(key, "keine ganze Zahl");
  }
  return {};
}

// Assigns the member `key` to its field; members without a field are ignored.
Status assign(core::rawConn& c, std::string_view key, const bj::value& v) {
  // Two members whose keys differ only in case reach the same field in document order, so the
  // later one stands.
  if (text::equalFold(key, "procid")) return read(v, key, c.PID);
  if (text::equalFold(key, "name")) return read(v, key, c.Name);
  if (text::equalFold(key, "path")) return read(v, key, c.Path);
  if (text::equalFold(key, "company")) return read(v, key, c.Company);
  if (text::equalFold(key, "desc")) return read(v, key, c.Desc);
  if (text::equalFold(key, "window")) return read(v, key, c.Window);
  if (text::equalFold(key, "remote")) return read(v, key, c.Remote);
  if (text::equalFold(key, "port")) return read(v, key, c.Port);
  return {};
}

// decodeRecord finds this overload through its record type; a further record type needs an assign
// of its own.
Status assign(core::Rule& r, std::string_view key, const bj::value& v) {
  if (text::equalFold(key, "name")) return read(v, key, r.Name);
  if (text::equalFold(key, "path")) return read(v, key, r.Path);
  if (text::equalFold(key, "enabled")) return read(v, key, r.Enabled);
  return {};
}

// A null entry becomes a record without values instead of being dropped, so the list keeps its
// length. The first member that fails ends the record.
template <typename T>
Result<T> decodeRecord(const bj::value& v) {
  T record;
  if (v.is_null()) return record;
  if (!v.is_object()) return fail("ungültiges JSON: Listeneintrag ist kein Objekt");
  for (const bj::key_value_pair& member : v.get_object()) {
    const std::string_view key(member.key().data(), member.key().size());
    Status s = assign(record, key, member.value());
    if (!s.ok()) return s.error();
  }
  return record;
}

}  // namespace

// The byte-order mark goes before the trimming, because white space may follow it. Surrogates are
// mended before the parse, which would otherwise refuse them.
template <typename T>
Result<std::vector<T>> parseList(std::string_view output) {
  // Declared ahead of `text`, which may view this buffer and is used up to the parse.
  std::string mended;
  const std::string_view text =
      json::mendLoneSurrogates(trimSpace(withoutByteOrderMark(output)), mended);
  // The comparison is exact: "NULL" goes on to the parser and fails there.
  if (text.empty() || text == "null") return std::vector<T>{};

  std::string wrapped;
  // Only an object is wrapped; a bare 5 parses as it is and is refused by the array check.
  if (text.front() == '{') {
    wrapped.reserve(text.size() + 2);
    wrapped.append("[").append(text).append("]");
  }
  bj::parse_options options;
  options.allow_invalid_utf8 = true;  // text from Windows is passed on as it is
  // Values in a monotonic resource are freed without recursing.
  options.max_depth = json::kMaxJsonDepth;
  // Must outlive `doc`, whose values lie in it; declaring it first has it destroyed last.
  bj::monotonic_resource storage;
  boost::system::error_code ec;
  const bj::value doc =
      bj::parse(wrapped.empty() ? text : std::string_view(wrapped), ec, &storage, options);
  if (ec) return fail("ungültiges JSON: " + ec.message());
  if (!doc.is_array()) return fail("ungültiges JSON: keine Liste");

  std::vector<T> list;
  list.reserve(doc.get_array().size());
  for (const bj::value& item : doc.get_array()) {
    auto record = decodeRecord<T>(item);
    if (!record.ok()) return record.error();
    list.push_back(std::move(record.value()));
  }
  return list;
}

// The template's body is in this file alone, so each record type used elsewhere needs its line
// here.
template Result<std::vector<core::rawConn>> parseList<core::rawConn>(std::string_view);
template Result<std::vector<core::Rule>> parseList<core::Rule>(std::string_view);

}  // namespace windows
