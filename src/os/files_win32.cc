// Paths and files on Windows: '\\' between the parts, '/' read as one too.
// clang-format off
#include <windows.h>
// clang-format on

#include "os/files.h"
#include "os/win32.h"

namespace os {
namespace {

using win32::narrow;
using win32::ScopedHandle;
using win32::systemError;
using win32::wide;

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

char pathSeparator() { return '\\'; }

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  std::string head = a;
  while (!head.empty() && isSeparator(head.back())) head.pop_back();
  size_t start = 0;
  while (start < b.size() && isSeparator(b[start])) ++start;
  std::string tail = b.substr(start);
  return tail.empty() ? head + "\\" : head + "\\" + tail;
}

std::string tempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  std::string t = narrow(buf, n);
  while (t.size() > 3 && isSeparator(t.back())) t.pop_back();
  return t;
}

bool fileExists(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int64_t fileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

Status removeFile(const std::string& path) {
  if (!DeleteFileW(wide(path).c_str())) return fail(path + ": " + systemError(GetLastError()));
  return {};
}

Status makeDirs(const std::string& path) {
  if (path.empty()) return fail("leerer Ordnername");
  // Every leading part is tried in turn. Parts that cannot be created may
  // well exist or not be folders at all ("\\server", "\\?"): only whether
  // the whole path ends up a folder counts.
  std::string lastError;
  for (size_t pos = 0;; ++pos) {
    pos = path.find_first_of("\\/", pos);
    std::string part = path.substr(0, pos);
    // Skip the drive ("C:") and the empty pieces of "\\server\share".
    if (!part.empty() && part.back() != ':' && !isSeparator(part.back())) {
      if (!CreateDirectoryW(wide(part).c_str(), nullptr) &&
          GetLastError() != ERROR_ALREADY_EXISTS) {
        lastError = part + ": " + systemError(GetLastError());
      }
    }
    if (pos == std::string::npos) break;
  }
  DWORD attrs = GetFileAttributesW(wide(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    return fail(lastError.empty() ? path + ": kein Ordner" : lastError);
  }
  return {};
}

namespace {

class Win32AppendFile : public AppendFile {
 public:
  explicit Win32AppendFile(HANDLE h) : h_(h) {}
  bool write(std::string_view bytes) override {
    DWORD written = 0;
    return WriteFile(h_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
  }

 private:
  ScopedHandle h_;
};

}  // namespace

Result<std::unique_ptr<AppendFile>> AppendFile::open(const std::string& path) {
  // FILE_APPEND_DATA alone: every write lands at the end, also when the
  // elevated copy appends to the same file.
  HANDLE h = CreateFileW(wide(path).c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(path + ": " + systemError(GetLastError()));
  return std::unique_ptr<AppendFile>(new Win32AppendFile(h));
}

}  // namespace os
