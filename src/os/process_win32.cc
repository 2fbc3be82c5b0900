// The process and what surrounds it on Windows: start-up, the standard
// streams, the command line, the environment, the modules it has loaded, its
// stack and the local time.
// winsock2.h must come before windows.h, and windows.h before the others.
// clang-format off
#include <winsock2.h>
#include <windows.h>
#include <shellapi.h>
#include <psapi.h>
// clang-format on

#include <algorithm>
#include <cstdio>

#include "os/process.h"
#include "os/win32.h"

namespace os {
namespace {

using win32::narrow;
using win32::systemError;
using win32::wide;

void writeAll(HANDLE h, std::string_view bytes) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 20));
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

}  // namespace

void initProcess() {
  // Before anything can load a DLL: only from System32, never from the
  // executable's folder (usually Downloads) or the current folder.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // A folder on an empty drive must not raise a "no disk" box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
}

void takeSystemVariablesFromSystem() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    UINT n = GetSystemWindowsDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
    if (n == 0) return;  // then there is no Windows folder to name either
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n);
  }
  SetEnvironmentVariableW(L"SystemRoot", buf.c_str());
  SetEnvironmentVariableW(L"windir", buf.c_str());
}

std::vector<std::string> loadedModules() {
  std::vector<HMODULE> modules(256);
  DWORD needed = 0;
  for (;;) {
    const DWORD size = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
    if (!K32EnumProcessModules(GetCurrentProcess(), modules.data(), size, &needed)) return {};
    if (needed <= size) break;
    modules.resize(needed / sizeof(HMODULE));
  }
  modules.resize(needed / sizeof(HMODULE));
  std::vector<std::string> out;
  for (HMODULE m : modules) {
    wchar_t name[32768];
    const DWORD len = GetModuleFileNameW(m, name, 32768);
    if (len > 0) out.push_back(narrow(name, len));
  }
  return out;
}

void exitNow(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
}

void writeStdout(std::string_view bytes) { writeAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes); }
void writeStderr(std::string_view bytes) { writeAll(GetStdHandle(STD_ERROR_HANDLE), bytes); }

void releaseFreeMemory() { HeapCompact(GetProcessHeap(), 0); }

std::vector<std::string> commandLine(int, char**) {
  int n = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 0; args && i < n; ++i) out.push_back(narrow(args[i], wcslen(args[i])));
  if (args) LocalFree(args);
  return out;
}

std::string stackTrace() {
  void* frames[62];
  USHORT n = CaptureStackBackTrace(0, 62, frames, nullptr);
  std::string out;
  for (USHORT i = 0; i < n; ++i) {
    HMODULE module = nullptr;
    char line[600];
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(frames[i]), &module)) {
      wchar_t name[MAX_PATH];
      DWORD len = GetModuleFileNameW(module, name, MAX_PATH);
      std::string file = narrow(name, len);
      size_t slash = file.find_last_of("\\/");
      snprintf(line, sizeof line, "  %s+0x%llx\n", file.substr(slash + 1).c_str(),
               static_cast<unsigned long long>(static_cast<char*>(frames[i]) -
                                               reinterpret_cast<char*>(module)));
    } else {
      snprintf(line, sizeof line, "  0x%p\n", frames[i]);
    }
    out += line;
  }
  return out;
}

std::string getEnv(const std::string& name) {
  std::wstring wname = wide(name);
  std::wstring buf(256, L'\0');
  for (;;) {
    DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) return narrow(buf.data(), n);
    buf.resize(n);
  }
}

void setEnv(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

std::vector<std::pair<std::string, std::string>> environment() {
  std::vector<std::pair<std::string, std::string>> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
    const std::string entry = narrow(e, wcslen(e));
    // Names may begin with '=' ("=C:" holds the current folder of drive C).
    const size_t eq = entry.find('=', 1);
    if (eq == std::string::npos) continue;
    out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  FreeEnvironmentStringsW(block);
  return out;
}

Result<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail("Programmpfad nicht lesbar: " + systemError(GetLastError()));
    if (n < buf.size()) return narrow(buf.data(), n);
    buf.resize(buf.size() * 2);  // cut off: paths longer than MAX_PATH
  }
}

LocalTime localNow() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

}  // namespace os
