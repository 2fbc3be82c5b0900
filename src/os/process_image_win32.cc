// Process images on Windows: the name under which the system mapped a
// process's executable, which the process cannot rewrite, and its creation
// time, by which a caller tells a process from a later one that was given
// the same id.
// clang-format off
#include <windows.h>
// clang-format on

#include <limits>

#include "os/process_image.h"
#include "os/win32.h"

namespace os {
namespace {

using win32::narrow;
using win32::ScopedHandle;
using win32::systemError;

int64_t fromFileTime(const FILETIME& t) {
  return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

ProcessImage denied(DWORD code) {
  return ProcessImage{ImageAnswer::denied, "", 0, systemError(code)};
}

// The image path through a buffer that grows until the name fits (paths
// may be far longer than MAX_PATH).
bool imagePath(HANDLE process, std::string& path, DWORD& error) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(buf.size());
    if (QueryFullProcessImageNameW(process, 0, buf.data(), &size)) {
      path = narrow(buf.data(), size);
      return true;
    }
    error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER || buf.size() >= 65536) return false;
    buf.resize(buf.size() * 2);
  }
}

ProcessImage imageOf(int64_t pid) {
  // Ids are 32-bit; 0 is the idle process, which has no image.
  if (pid <= 0 || pid > std::numeric_limits<DWORD>::max()) return {};
  ScopedHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process.valid()) {
    const DWORD e = GetLastError();
    // The system answers an id that names no process as a bad parameter.
    if (e == ERROR_INVALID_PARAMETER) return {};
    return denied(e);
  }
  // A handle keeps an ended process's record (and id) alive: that process
  // holds no connection any more.
  DWORD exitCode = 0;
  if (GetExitCodeProcess(process.get(), &exitCode) && exitCode != STILL_ACTIVE) return {};
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
    return denied(GetLastError());
  }
  ProcessImage out{ImageAnswer::known, "", fromFileTime(created), ""};
  DWORD error = 0;
  if (!imagePath(process.get(), out.path, error)) return denied(error);
  return out;
}

}  // namespace

std::vector<ProcessImage> processImages(const std::vector<int64_t>& pids) {
  std::vector<ProcessImage> out;
  out.reserve(pids.size());
  for (int64_t pid : pids) out.push_back(imageOf(pid));
  return out;
}

int64_t processClockNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return fromFileTime(now);
}

}  // namespace os
