// The scan's paths checked against the system. The scan reads each
// process's path from the process itself (its main module's name, which the
// process can rewrite); the system's own name for the image is what the
// firewall matches, so that one stands.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "core/platform.h"
#include "os/process_image.h"
#include "os/version_text.h"
#include "windows/version_reads.h"

namespace windows {

struct ImageSources {
  std::function<std::vector<os::ProcessImage>(const std::vector<int64_t>&)> images =
      os::processImages;
  std::function<os::VersionText(const std::string&)> versions = os::versionText;
  // How long the version reads of one call may take together (readVersions).
  std::chrono::milliseconds versionLimit = kVersionReadLimit;
};

// Asks the system once for the image of every distinct process of `rows`
// and puts its answer in:
// - the system names an image, and the process was created no later than
//   `scanStart` (so it held its id all through the scan): Path becomes the
//   system's path. When the scan gave another path (compared under case
//   folding), that one goes to Claimed; when the scan's path differs in any
//   way, Company and Desc come from the image's version resource, read
//   within sources.versionLimit for all rows together (empty when not read
//   by then).
// - a process created after `scanStart` took the id of one the scan saw, and
//   one that the system does not know has ended: neither tells anything of
//   the scanned process. With these, and when the system refuses to tell, a
//   row that names a path keeps it and is Unconfirmed; a row without a path
//   stays as it is (it claims nothing).
void confirmImages(std::vector<core::rawConn>& rows, int64_t scanStart,
                   const ImageSources& sources = {});

}  // namespace windows
