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
#include "os/file_identity.h"
#include "os/process_image.h"
#include "os/version_text.h"
#include "windows/version_reads.h"

namespace windows {

struct ImageSources {
  std::function<std::vector<os::ProcessImage>(const std::vector<int64_t>&)> images =
      os::processImages;
  std::function<os::VersionText(const std::string&)> versions = os::versionText;
  std::function<bool(const std::string&, const std::string&)> sameFile = os::sameFile;
  // How long the version reads of one call may take together (readVersions).
  std::chrono::milliseconds versionLimit = kVersionReadLimit;
};

// How much earlier than its process a connection may seem to be made and
// still be its own: the system stamps both with its coarse clock, which
// moves in ticks of up to 15.6 ms, and may stamp one of them finer.
inline constexpr int64_t kClockTick = 156'250;  // 100 ns units

// Asks the system once for the image of every distinct process of `rows`
// and puts its answer in:
// - the system names an image, the process was created no later than
//   `scanStart` (so it held its id all through the scan) and no later than
//   the row's connection (Created, when the scan gave it; kClockTick
//   allowed): Path becomes the system's path. When the scan gave another
//   path (compared under case folding), that one goes to StartedAs when it
//   names the same file (sameFile: a link, a junction, a subst drive) and to
//   Claimed when it does not; when the scan's path differs in any way,
//   Company and Desc come from the image's version resource, read within
//   sources.versionLimit for all rows together (empty when not read by then).
// - a process created after `scanStart` took the id of one the scan saw; one
//   created after the row's connection took the id of the connection's
//   owner; one that the system does not know has ended: none of them tells
//   anything of the scanned connection. With these, and when the system
//   refuses to tell, a row that names a path keeps it and is Unconfirmed; a
//   row without a path stays as it is (it claims nothing).
void confirmImages(std::vector<core::rawConn>& rows, int64_t scanStart,
                   const ImageSources& sources = {});

}  // namespace windows
