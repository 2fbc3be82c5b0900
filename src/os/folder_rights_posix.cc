// Folders standard users can write to, on the simulated machine: the state
// folder ($BMP_SIM_STATE) lists them in writable-folders.json, as Windows
// writes paths:
//
//   ["C:\\Windows\\Temp", "C:\\Windows\\Tasks"]
//
// ASCII letters compare in any case. Without the file no folder is
// writable; a file that is no list of texts makes every folder writable.
#include <boost/json.hpp>
#include <fstream>
#include <iterator>

#include "os/files.h"
#include "os/folder_rights.h"
#include "os/process.h"

namespace os {
namespace {

namespace bj = boost::json;

// Lower-cased ASCII letters, without trailing separators.
std::string folderKey(std::string_view folder) {
  std::string out(folder);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  while (!out.empty() && (out.back() == '\\' || out.back() == '/')) out.pop_back();
  return out;
}

}  // namespace

bool usersMayWrite(const std::string& folder) {
  const std::string state = getEnv("BMP_SIM_STATE");
  if (state.empty()) return false;
  std::ifstream in(joinPath(state, "writable-folders.json"), std::ios::binary);
  if (!in) return false;
  const std::string body((std::istreambuf_iterator<char>(in)), {});
  boost::system::error_code ec;
  const bj::value all = bj::parse(body, ec);
  if (ec || !all.is_array()) return true;
  const std::string wanted = folderKey(folder);
  for (const bj::value& v : all.get_array()) {
    if (!v.is_string()) return true;
    if (folderKey(v.get_string()) == wanted) return true;
  }
  return false;
}

}  // namespace os
