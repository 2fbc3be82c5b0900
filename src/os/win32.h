// What every Windows file of the OS layer needs: text between UTF-8 and the
// system's UTF-16, the system's text for an error code, an owned handle, and
// a function of a DLL loaded at run time.
// Included only by the *_win32.cc files, after their system headers.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <string>
#include <string_view>

#include "base/utf16.h"

namespace os::win32 {

inline std::wstring wide(const std::string& s) {
  std::u16string u = utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

inline std::string narrow(const wchar_t* s, size_t n) {
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}

inline std::string narrow(const std::wstring& s) { return narrow(s.data(), s.size()); }

// The system's text for an error code, one line.
inline std::string systemError(DWORD code) {
  wchar_t* buf = nullptr;
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n ? narrow(buf, n) : "Fehler " + std::to_string(code);
  if (buf) LocalFree(buf);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

// An owned handle, closed once. Null and INVALID_HANDLE_VALUE both mean none.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE h = nullptr) : h_(h) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { reset(); }
  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE h = nullptr) {
    if (valid()) CloseHandle(h_);
    h_ = h;
  }
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }

 private:
  HANDLE h_;
};

// A DLL of Windows that is not one of the KnownDLLs (bcrypt, wintrust,
// crypt32, version): the .exe does not import it, since the loader would look
// for it beside the .exe first, in a folder the user's programs can write.
// It is loaded here at run time, from the system folder only, and stays
// loaded. Null when it cannot be loaded.
inline HMODULE loadSystemDll(const wchar_t* name) {
  return LoadLibraryExW(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
}

// Sets `f` to the function `name` of `module`, or to null when it has none.
template <typename F>
void bind(HMODULE module, const char* name, F& f) {
  f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

// The functions of the system DLL `name` (loadSystemDll), bound once for the
// process: `Table` is a struct of function pointers, all null at first, and
// `Table::bindTo(HMODULE)` fills them. They stay null when the DLL cannot be
// loaded.
template <typename Table>
const Table& systemDllFunctions(const wchar_t* name) {
  static const Table table = [name] {
    Table t;
    if (HMODULE m = loadSystemDll(name)) t.bindTo(m);
    return t;
  }();
  return table;
}

}  // namespace os::win32
