// The block and unblock endpoints on arbitrary bodies: decodeBody itself and
// the whole handlers against a platform the input steers.
//
// Input: one control byte, then the request body.
//   bits 0-1  method: 0 and 1 "POST", 2 "GET", 3 "post"
//   bit 2     0 block, 1 unblock
//   bit 3     the process is not an administrator
//   bit 4     the decoded path is in lastPaths (the last scan listed it)
//   bit 5     the body was cut at the kept bytes (bodyTruncated)
//   bit 6     listRules and addBlock fail
//   bit 7     removeRule fails
#include <boost/json.hpp>
#include <cstddef>
#include <cstdint>

#include "core/block_policy.h"
#include "core/rule_naming.h"
#include "core/server.h"
#include "fuzz_support.h"
#include "http/request_body.h"
#include "text/json_depth.h"
#include "text/json_surrogates.h"
#include "text/unicode.h"

namespace {

// A 64-bit Windows in C:\Windows, the tool in C:\Tools.
const core::ProgramFacts& facts() {
  static const core::ProgramFacts made{
      core::windowsDir("C:\\Windows"),
      "C:\\Tools\\Brandmauer-Posten.exe",
      {core::lowerFolder("C:\\Windows\\System32"), core::lowerFolder("C:\\Windows\\SysWOW64")}};
  return made;
}

using Fields = std::map<std::string, std::string>;

fuzz::FuzzPlatform* platform;

bool startsWithObject(const std::string& body) {
  size_t i = body.find_first_not_of(" \t\r\n");
  return i != std::string::npos && body[i] == '{';
}

// The decoding contract written out once more: valid JSON within the depth
// limit is refused only for its kind or a member's type. Escaped surrogates
// without a partner are valid JSON that the library refuses; they are mended
// first, as the program does (mendLoneSurrogates has its own unit test).
Result<Fields> referenceDecode(const http::Request& r, const std::vector<std::string>& fields) {
  boost::json::parse_options options;
  options.allow_invalid_utf8 = true;
  options.max_depth = json::kMaxJsonDepth;
  boost::json::stream_parser parser({}, options);
  boost::system::error_code ec;
  std::string mended;
  const std::string_view text = json::mendLoneSurrogates(r.body, mended);
  parser.write_some(text.data(), text.size(), ec);
  if (!ec && !parser.done()) {
    if (r.bodyTruncated) return fail("cut");
    parser.finish(ec);
  }
  if (ec) return fail("syntax");
  const boost::json::value value = parser.release();
  Fields out;
  for (const auto& f : fields) out[f] = "";
  if (value.is_null()) return out;
  if (!value.is_object()) return fail("kind");
  for (const auto& member : value.as_object()) {
    for (const auto& f : fields) {
      if (!text::equalFold(member.key(), f)) continue;
      if (member.value().is_string()) {
        out[f] = std::string(member.value().as_string());
      } else if (member.value().is_null()) {
        out[f] = "";
      } else {
        return fail("type");
      }
    }
  }
  return out;
}

// decodeBody alone: it agrees with the reference, its result has exactly the
// asked fields, and it reads only the first value.
void checkDecode(const http::Request& r, const std::vector<std::string>& fields) {
  auto got = http::decodeBody(r, fields);
  auto want = referenceDecode(r, fields);
  fuzz::check(got.ok() == want.ok(),
              got.ok() ? "decodeBody accepts a body the contract refuses"
                       : "decodeBody refuses a body the contract accepts",
              r.body);
  if (!got.ok()) return;
  fuzz::check(got.value() == want.value(), "decodeBody and the contract disagree on a field",
              r.body);
  fuzz::check(got.value().size() == fields.size(), "decodeBody: fields missing or extra", r.body);
  for (const auto& f : fields) {
    fuzz::check(got.value().count(f) == 1, "decodeBody: a field is missing", r.body);
  }
  if (!r.bodyTruncated) {
    // A value that ended within the body ended within the kept bytes too.
    http::Request cut = r;
    cut.bodyTruncated = true;
    auto again = http::decodeBody(cut, fields);
    fuzz::check(again.ok() && again.value() == got.value(),
                "decodeBody: a complete value was refused as cut off", r.body);
  }
  if (startsWithObject(r.body)) {
    // An object ends at its closing brace: what follows is never looked at.
    http::Request longer = r;
    longer.body += "}{\"path\":1,[\xff";
    auto again = http::decodeBody(longer, fields);
    fuzz::check(again.ok() && again.value() == got.value(),
                "decodeBody: bytes after the first value changed the result", r.body);
  }
}

// The reply form of every API answer: one compact JSON object and a line
// feed, "ok" on success and "error" otherwise.
void checkReply(const http::Response& w, const std::string& input) {
  const int st = w.status();
  fuzz::check(st == 200 || st == 400 || st == 403 || st == 405 || st == 500,
              "handler answered with an unexpected status", input);
  fuzz::check(w.header("Content-Type") == "application/json; charset=utf-8",
              "reply without the JSON content type", input);
  const std::string& body = w.body();
  fuzz::check(!body.empty() && body.back() == '\n', "reply body does not end in a line feed", body);
  const std::string value = body.substr(0, body.size() - 1);
  fuzz::check(value.find('\n') == std::string::npos, "reply body is not compact", body);
  boost::system::error_code ec;
  boost::json::value doc = boost::json::parse(value, ec);  // strict UTF-8
  fuzz::check(!ec, "reply body is not valid JSON", body);
  fuzz::check(doc.is_object() && doc.as_object().size() == 1, "reply is not a one-member object",
              body);
  const char* key = st == 200 ? "ok" : "error";
  fuzz::check(doc.as_object().contains(key) && doc.as_object().at(key).is_string(),
              "reply member does not fit the status", body);
}

// The listing the unblock endpoint sees: rules of the posted path under
// names valid and invalid, one of them the posted name itself.
std::vector<core::Rule> listingFor(const std::string& path, const std::string& name) {
  std::string prefix(core::rulePrefix);
  return {
      {prefix + "Beispiel.exe (9ab0974b)", path, true},
      {"Fremde Regel", path, true},
      {prefix + "zeile\nzwei", text::toLowerSimple(path), false},
      {prefix + "stern*", path, true},
      {name, path, true},
      {prefix + path, text::toLowerSimple(path), true},
      {prefix + "anderes.exe (00000000)", "C:\\anderes.exe", true},
  };
}

void checkCalls(bool block, const http::Request& r, const http::Response& w,
                const std::string& input) {
  const int st = w.status();
  auto body = http::decodeBody(r, {"name", "path"});
  if (r.method != "POST") {
    fuzz::check(st == 405, "a request other than POST was not refused with 405", input);
  }
  if (st == 405 || st == 403 || (st == 400 && !body.ok())) {
    fuzz::check(platform->added.empty() && platform->removed.empty(),
                "a refused request reached the firewall", input);
  }
  if (block) {
    fuzz::check(platform->removed.empty(), "block removed a rule", input);
    fuzz::check(platform->added.size() <= 1, "block added more than one rule", input);
    if (!platform->added.empty()) {
      const std::string path = body.value()["path"];
      fuzz::check(platform->added[0] == path + " | " + core::ruleName(path),
                  "block added a rule under another name or path", platform->added[0]);
      fuzz::check(path.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos,
                  "block passed a path with CR, LF or NUL", path);
      fuzz::check(core::blockVerdict(path, facts()).blockable(),
                  "block added a rule for a program the policy refuses", path);
    }
    return;
  }
  fuzz::check(platform->added.empty(), "unblock added a rule", input);
  if (st == 200) fuzz::check(!platform->removed.empty(), "unblock answered ok for nothing", input);
  if (body.ok() && body.value()["path"].empty() && !platform->removed.empty()) {
    const std::string name = body.value()["name"];
    fuzz::check(
        platform->removed.size() == 1 && platform->removed[0] == name && core::validRuleName(name),
        "unblock by name removed something else", input);
  }
  for (const std::string& removed : platform->removed) {
    fuzz::check(core::validRuleName(removed) ||
                    (body.ok() && removed == core::ruleName(body.value()["path"])),
                "unblock removed a listed name that is no rule name of the program", removed);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLog();
  platform = new fuzz::FuzzPlatform;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > http::kBodyKeep + 1) return -1;
  const uint8_t control = data[0];
  const std::string input(reinterpret_cast<const char*>(data), size);

  http::Request r;
  static const char* const kMethods[] = {"POST", "POST", "GET", "post"};
  r.method = kMethods[control & 3];
  const bool block = (control & 4) == 0;
  r.path = r.target = block ? "/api/block" : "/api/unblock";
  r.body = input.substr(1);
  r.bodyTruncated = (control & 32) != 0;

  checkDecode(r, {"path"});
  checkDecode(r, {"name", "path"});

  auto decoded = http::decodeBody(r, {"name", "path"});
  const std::string path = decoded.ok() ? decoded.value()["path"] : "";
  const std::string name = decoded.ok() ? decoded.value()["name"] : "";

  auto s = core::server::create({.token = "0123456789abcdef0123456789abcdef",
                                 .code = std::string(32, 'c'),
                                 .session = std::string(32, 'e'),
                                 .host = "127.0.0.1:1",
                                 .admin = (control & 8) == 0,
                                 .facts = facts(),
                                 .platform = platform,
                                 .lookup = nullptr,
                                 .quit = [](int, const std::string&) {},
                                 .history = fuzz::historyStore()});
  if ((control & 16) && !path.empty()) s->lastPaths.insert(path);
  platform->rules = listingFor(path, name);
  platform->listFails = platform->addFails = (control & 64) != 0;
  platform->removeFails = (control & 128) != 0;
  platform->added.clear();
  platform->removed.clear();

  const http::Response w = block ? s->handleBlock(r) : s->handleUnblock(r);
  checkReply(w, input);
  checkCalls(block, r, w, input);
  return 0;
}
