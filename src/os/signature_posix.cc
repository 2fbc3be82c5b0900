// Signatures on the simulated machine: the Linux build checks no Authenticode
// itself. The simulator's state folder ($BMP_SIM_STATE) holds the facts of
// its programs in signatures.json, by the path exactly as the scan reports it:
//
//   {"C:\\Program Files\\App\\app.exe":
//     {"kind":"trusted","signer":"App GmbH","size":1000,"written":7}}
//
// "kind" is a name of signatureKindName; "size" and "written" (default 0)
// are the file's stamp, so a test changes them to stand for a new version. A
// path without an entry, or no such file, cannot be checked.
#include <boost/json.hpp>
#include <fstream>
#include <iterator>

#include "os/os.h"
#include "os/signature.h"

namespace os {
namespace {

namespace bj = boost::json;

// The entry for `path`, or null.
std::optional<bj::object> entry(const std::string& path) {
  const std::string state = getEnv("BMP_SIM_STATE");
  if (state.empty()) return std::nullopt;
  std::ifstream in(joinPath(state, "signatures.json"), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  boost::system::error_code ec;
  bj::value all = bj::parse(text, ec);
  if (ec || !all.is_object()) return std::nullopt;
  auto it = all.get_object().find(path);
  if (it == all.get_object().end() || !it->value().is_object()) return std::nullopt;
  return it->value().get_object();
}

int64_t number(const bj::object& o, std::string_view key) {
  auto it = o.find(key);
  return it != o.end() && it->value().is_int64() ? it->value().get_int64() : 0;
}

}  // namespace

std::optional<FileStamp> fileStamp(const std::string& path) {
  std::optional<bj::object> e = entry(path);
  if (!e) return std::nullopt;
  return FileStamp{number(*e, "size"), number(*e, "written")};
}

Signature checkSignature(const std::string& path) {
  std::optional<bj::object> e = entry(path);
  if (!e) return {};
  auto kind = e->find("kind");
  if (kind == e->end() || !kind->value().is_string()) return {};
  std::optional<SignatureKind> k = signatureKindOf(kind->value().get_string());
  if (!k) return {};
  Signature out{*k, ""};
  auto signer = e->find("signer");
  if (*k == SignatureKind::trusted && signer != e->end() && signer->value().is_string())
    out.signer = std::string(signer->value().get_string());
  return out;
}

}  // namespace os
