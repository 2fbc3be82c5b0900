// Process images on the simulated machine: the Linux build asks no system
// about Windows processes. The simulator's state folder ($BMP_SIM_STATE)
// holds what Windows would say in images.json, by process id:
//
//   {"1234": {"image": "C:\\Users\\Gast\\AppData\\Local\\Temp\\x.exe", "created": 5},
//    "88": {"denied": "Zugriff verweigert"}}
//
// An id without an entry names no process. Without images.json every
// process of the scan is honest: its image is the path that connections.json
// gives for its id, created long ago; an id not in it names no process.
#include <boost/json.hpp>
#include <chrono>
#include <fstream>
#include <iterator>
#include <unordered_map>

#include "os/files.h"
#include "os/process.h"
#include "os/process_image.h"

namespace os {
namespace {

namespace bj = boost::json;

std::optional<bj::value> readJson(const std::string& state, std::string_view name) {
  std::ifstream in(joinPath(state, std::string(name)), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  boost::system::error_code ec;
  bj::value v = bj::parse(text, ec);
  if (ec) return bj::value();
  return v;
}

ProcessImage fromEntry(const bj::value& v) {
  if (!v.is_object()) return {};
  const bj::object& o = v.get_object();
  if (auto* d = o.if_contains("denied")) {
    return ProcessImage{ImageAnswer::denied, "", 0,
                        d->is_string() ? std::string(d->get_string()) : "Zugriff verweigert"};
  }
  const bj::value* image = o.if_contains("image");
  if (!image || !image->is_string()) return {};
  const bj::value* created = o.if_contains("created");
  return ProcessImage{ImageAnswer::known, std::string(image->get_string()),
                      created && created->is_int64() ? created->get_int64() : 0, ""};
}

// The honest machine: each id's image is the path its first row names.
std::unordered_map<int64_t, ProcessImage> fromConnections(const bj::value& rows) {
  std::unordered_map<int64_t, ProcessImage> out;
  if (!rows.is_array()) return out;
  for (const bj::value& row : rows.get_array()) {
    if (!row.is_object()) continue;
    const bj::value* id = row.get_object().if_contains("procid");
    if (!id || !id->is_int64() || out.count(id->get_int64())) continue;
    const bj::value* path = row.get_object().if_contains("path");
    out[id->get_int64()] =
        path && path->is_string() && !path->get_string().empty()
            ? ProcessImage{ImageAnswer::known, std::string(path->get_string()), 0, ""}
            : ProcessImage{ImageAnswer::denied, "", 0, "Zugriff verweigert"};
  }
  return out;
}

}  // namespace

std::vector<ProcessImage> processImages(const std::vector<int64_t>& pids) {
  std::vector<ProcessImage> out(pids.size());
  const std::string state = getEnv("BMP_SIM_STATE");
  if (state.empty()) return out;
  if (std::optional<bj::value> images = readJson(state, "images.json")) {
    if (!images->is_object()) return out;
    for (size_t i = 0; i < pids.size(); ++i) {
      if (auto* e = images->get_object().if_contains(std::to_string(pids[i]))) {
        out[i] = fromEntry(*e);
      }
    }
    return out;
  }
  std::optional<bj::value> rows = readJson(state, "connections.json");
  if (!rows) return out;
  const std::unordered_map<int64_t, ProcessImage> honest = fromConnections(*rows);
  for (size_t i = 0; i < pids.size(); ++i) {
    auto it = honest.find(pids[i]);
    if (it != honest.end()) out[i] = it->second;
  }
  return out;
}

int64_t processClockNow() {
  // 100 ns since 1601-01-01, as Windows counts.
  constexpr int64_t kFrom1601 = 116444736000000000;
  const auto since1970 = std::chrono::system_clock::now().time_since_epoch();
  return kFrom1601 + std::chrono::duration_cast<std::chrono::nanoseconds>(since1970).count() / 100;
}

}  // namespace os
