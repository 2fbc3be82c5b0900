// What the system itself says about a running process: the file its image
// was mapped from and when the process was created. A process can rewrite
// the name it gives of itself (its main module's path lives in its own
// memory); the image name comes from the system's own records and cannot be
// changed by the process. One file per system implements it
// (process_image_win32.cc, process_image_posix.cc), chosen by the build.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace os {

enum class ImageAnswer {
  known,   // the system named the image
  denied,  // the process is there, but the system would not tell (no access)
  gone,    // no process has this id any more, or it has ended
};

struct ProcessImage {
  ImageAnswer answer = ImageAnswer::gone;
  std::string path;     // known only: the image's full path
  int64_t created = 0;  // known only: creation time, in processClockNow()'s units
  std::string error;    // denied only: the system's reason

  bool operator==(const ProcessImage&) const = default;
};

// The image of each process in `pids`, in the same order. Windows: a handle
// opened with PROCESS_QUERY_LIMITED_INFORMATION only (no debug privilege),
// QueryFullProcessImageNameW and the creation time of GetProcessTimes.
// Elsewhere the simulated machine answers (sim/README.md).
std::vector<ProcessImage> processImages(const std::vector<int64_t>& pids);

// The present time in the units of ProcessImage::created (on Windows the
// system time as a FILETIME: 100 ns since 1601, UTC).
int64_t processClockNow();

}  // namespace os
