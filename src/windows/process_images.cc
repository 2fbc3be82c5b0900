#include "windows/process_images.h"

#include <unordered_map>

#include "text/unicode.h"

namespace windows {

void confirmImages(std::vector<core::rawConn>& rows, int64_t scanStart,
                   const ImageSources& sources) {
  std::unordered_map<int64_t, size_t> slot;  // id -> index in pids
  std::vector<int64_t> pids;
  for (const core::rawConn& row : rows) {
    if (slot.try_emplace(row.PID, pids.size()).second) pids.push_back(row.PID);
  }
  if (pids.empty()) return;
  const std::vector<os::ProcessImage> images = sources.images(pids);

  // One version resource read per image path whose claim differs.
  std::unordered_map<std::string, os::VersionText> versions;
  for (core::rawConn& row : rows) {
    const size_t i = slot.at(row.PID);
    const os::ProcessImage* image = i < images.size() ? &images[i] : nullptr;
    const bool known = image && image->answer == os::ImageAnswer::known && !image->path.empty() &&
                       image->created <= scanStart;
    if (!known) {
      if (!row.Path.empty()) row.Unconfirmed = true;
      continue;
    }
    if (row.Path == image->path) continue;
    if (!row.Path.empty() && !text::equalFold(row.Path, image->path)) row.Claimed = row.Path;
    auto v = versions.find(image->path);
    if (v == versions.end()) v = versions.emplace(image->path, sources.versions(image->path)).first;
    row.Path = image->path;
    row.Company = v->second.company;
    row.Desc = v->second.desc;
  }
}

}  // namespace windows
