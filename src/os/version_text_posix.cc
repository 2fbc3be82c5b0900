// Version resources on the simulated machine: the state folder
// ($BMP_SIM_STATE) holds them in versions.json, by the path exactly as
// Windows names the image:
//
//   {"C:\\Tools\\x.exe": {"company": "X GmbH", "desc": "Werkzeug"}}
//
// A path without an entry has no resource. Nothing is read for a path on a
// share ("\\\\server\\share\\...") or of a form not taken apart, nor for an
// entry with "volume": "remote" (a mapped network drive), as on Windows.
#include <boost/json.hpp>
#include <fstream>
#include <iterator>

#include "os/files.h"
#include "os/process.h"
#include "os/signature.h"
#include "os/version_text.h"

namespace os {
namespace {

namespace bj = boost::json;

std::string text(const bj::object& o, std::string_view key) {
  const bj::value* v = o.if_contains(key);
  return v && v->is_string() ? std::string(v->get_string()) : std::string();
}

}  // namespace

VersionText versionText(const std::string& path) {
  const std::string state = getEnv("BMP_SIM_STATE");
  if (state.empty() || path.empty()) return {};
  if (pathVolume(path).kind != PathVolume::Kind::drive) return {};
  std::ifstream in(joinPath(state, "versions.json"), std::ios::binary);
  if (!in) return {};
  const std::string body((std::istreambuf_iterator<char>(in)), {});
  boost::system::error_code ec;
  bj::value all = bj::parse(body, ec);
  if (ec || !all.is_object()) return {};
  const bj::value* e = all.get_object().if_contains(path);
  if (!e || !e->is_object()) return {};
  if (text(e->get_object(), "volume") == "remote") return {};
  return VersionText{text(e->get_object(), "company"), text(e->get_object(), "desc")};
}

}  // namespace os
