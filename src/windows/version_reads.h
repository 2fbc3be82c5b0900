// The version resources of a scan's program files, read under a time limit:
// a file on a slow or stalled volume must not hold the scan.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

#include "os/version_text.h"

namespace windows {

// How long the version reads of one scan may take together.
inline constexpr std::chrono::milliseconds kVersionReadLimit{1000};

// At most this many reads that outlived their limit may still run; while
// they do, nothing more is read (their files stall, and every later read
// would only add a waiting thread).
inline constexpr int kMaxStalledVersionReads = 4;

using VersionReader = std::function<os::VersionText(const std::string&)>;

// The texts of `paths`, each read once by `read` on a thread of its own, in
// order. Returns when all are read or `limit` has passed: a path not read
// by then has no entry. The thread ends on its own when its read returns.
std::unordered_map<std::string, os::VersionText> readVersions(std::vector<std::string> paths,
                                                              const VersionReader& read,
                                                              std::chrono::milliseconds limit);

}  // namespace windows
