// A file held open by the test the way another program of the user can hold
// it: on Windows for reading, shared with nobody but a deleter
// (FILE_SHARE_DELETE), so that every other open for reading or writing
// fails with a sharing violation while a rename still succeeds. POSIX has no
// such hold: there nothing is held.
#pragma once

#ifdef _WIN32
// clang-format off
#include <windows.h>
// clang-format on
#endif

#include <filesystem>

class HeldFile {
 public:
  explicit HeldFile(const std::filesystem::path& path) {
#ifdef _WIN32
    h_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
#else
    (void)path;
#endif
  }
  ~HeldFile() { release(); }
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;

  // Whether the file is held (never on POSIX).
  bool held() const {
#ifdef _WIN32
    return h_ != INVALID_HANDLE_VALUE;
#else
    return false;
#endif
  }
  void release() {
#ifdef _WIN32
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
    h_ = INVALID_HANDLE_VALUE;
#endif
  }

 private:
#ifdef _WIN32
  HANDLE h_ = INVALID_HANDLE_VALUE;
#endif
};
