#include "windows/process_images.h"

#include <unordered_map>
#include <unordered_set>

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

  // One version resource read per image path whose claim differs, all of
  // them after the rows are decided and within one time limit.
  std::vector<core::rawConn*> corrected;
  std::vector<std::string> paths;
  std::unordered_set<std::string> asked;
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
    row.Path = image->path;
    corrected.push_back(&row);
    if (asked.insert(image->path).second) paths.push_back(image->path);
  }
  const auto versions = readVersions(std::move(paths), sources.versions, sources.versionLimit);
  for (core::rawConn* row : corrected) {
    // The process's own texts were about the file it claimed: none rather
    // than those when the resource was not read in time.
    const auto v = versions.find(row->Path);
    row->Company = v == versions.end() ? std::string() : v->second.company;
    row->Desc = v == versions.end() ? std::string() : v->second.desc;
  }
}

}  // namespace windows
