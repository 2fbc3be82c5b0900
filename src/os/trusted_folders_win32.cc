// What the administrator copy trusts on Windows: the folders the system
// reports (the system folder, the known folders) and the elevation of the
// process's own token.
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include "os/process.h"
#include "os/trusted_folders.h"
#include "os/win32.h"

namespace os {
namespace {

using win32::narrow;
using win32::ScopedHandle;
using win32::systemError;

// The known folder `id` of this process's own token; empty when unknown.
std::string knownFolder(REFKNOWNFOLDERID id, DWORD flags = 0) {
  wchar_t* path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, flags, nullptr, &path))) {
    out = narrow(path, wcslen(path));
  }
  CoTaskMemFree(path);
  return out;
}

}  // namespace

Result<std::string> systemFolder() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    UINT n = GetSystemDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
    if (n == 0) return fail("Systemordner: " + systemError(GetLastError()));
    if (n < buf.size()) return narrow(buf.data(), n);
    buf.resize(n);
  }
}

std::vector<std::string> systemProgramFolders() {
  std::vector<std::string> out;
  if (auto folder = systemFolder(); folder.ok()) out.push_back(folder.value());
  // Fails on 32-bit Windows, which has no such folder.
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const UINT n = GetSystemWow64DirectoryW(buf.data(), static_cast<UINT>(buf.size()));
    if (n == 0) break;
    if (n < buf.size()) {
      out.push_back(narrow(buf.data(), n));
      break;
    }
    buf.resize(n);
  }
  return out;
}

std::vector<std::string> programFilesFolders() {
  std::vector<std::string> out;
  for (REFKNOWNFOLDERID id : {FOLDERID_ProgramFilesX86, FOLDERID_ProgramFiles}) {
    std::string folder = knownFolder(id);
    if (!folder.empty()) out.push_back(std::move(folder));
  }
  return out;
}

std::string localAppDataFolder() {
  // The variable is the user's to set, and a process without administrator
  // rights has nothing to protect from the user.
  if (!runsElevated()) return getEnv("LocalAppData");
  // The default path under the token's profile (whose place only an
  // administrator sets), never the current one: that one follows the value
  // "Local AppData" under HKCU\...\Explorer\User Shell Folders, which the
  // user's programs can point anywhere. Not relative to a redirected parent
  // either.
  return knownFolder(FOLDERID_LocalAppData,
                     KF_FLAG_DEFAULT_PATH | KF_FLAG_NOT_PARENT_RELATIVE | KF_FLAG_DONT_VERIFY);
}

Result<std::string> programDataFolder() {
  std::string folder = knownFolder(FOLDERID_ProgramData);
  if (folder.empty()) return fail("Ordner ProgramData unbekannt");
  return folder;
}

bool runsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  ScopedHandle owned(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

}  // namespace os
