// Paths and plain files. files_win32.cc and files_posix.cc.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace os {

// '\\' on Windows, '/' elsewhere.
char pathSeparator();

// Joins two path pieces with exactly one separator between them. On Windows
// both '\\' and '/' count as separators and the result uses '\\'.
std::string joinPath(const std::string& a, const std::string& b);

// The system's temporary folder, without a trailing separator.
std::string tempDir();

bool fileExists(const std::string& path);

// Size in bytes, or -1 when the file cannot be looked at.
int64_t fileSize(const std::string& path);

Status removeFile(const std::string& path);

// Creates the folder and its missing parents (permission bits 0700 where the
// system has them). An existing folder is success.
Status makeDirs(const std::string& path);

// A file opened for appending (created with permission bits 0600), shared so
// that another process may append to it at the same time. Each write is one
// system call, so entries from several threads never interleave.
class AppendFile {
 public:
  static Result<std::unique_ptr<AppendFile>> open(const std::string& path);
  virtual ~AppendFile() = default;
  virtual bool write(std::string_view bytes) = 0;
};

}  // namespace os
