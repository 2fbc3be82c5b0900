// Version resources on Windows, read through version.dll, which comes from
// win32::loadSystemDll.
// clang-format off
#include <windows.h>
// clang-format on

#include <cstdio>
#include <vector>

#include "os/signature.h"
#include "os/version_text.h"
#include "os/win32.h"

namespace os {
namespace {

using win32::bind;
using win32::narrow;
using win32::wide;

struct Version {
  decltype(&GetFileVersionInfoSizeW) infoSize = nullptr;
  decltype(&GetFileVersionInfoW) info = nullptr;
  decltype(&VerQueryValueW) query = nullptr;
  bool loaded() const { return infoSize && info && query; }
  void bindTo(HMODULE m) {
    bind(m, "GetFileVersionInfoSizeW", infoSize);
    bind(m, "GetFileVersionInfoW", info);
    bind(m, "VerQueryValueW", query);
  }
};

const Version& version() { return win32::systemDllFunctions<Version>(L"version.dll"); }

// The text `name` of the string table `table` ("040904b0"), or nothing.
bool text(const Version& v, std::vector<BYTE>& data, const wchar_t* table, const wchar_t* name,
          std::string& out) {
  wchar_t key[64];
  std::swprintf(key, 64, L"\\StringFileInfo\\%ls\\%ls", table, name);
  void* value = nullptr;
  UINT chars = 0;
  if (!v.query(data.data(), key, &value, &chars) || value == nullptr) return false;
  const auto* s = static_cast<const wchar_t*>(value);
  size_t n = 0;
  while (n < chars && s[n] != L'\0') ++n;  // the count may include the end mark
  out = narrow(s, n);
  return true;
}

}  // namespace

VersionText versionText(const std::string& path) {
  const Version& v = version();
  if (!v.loaded() || path.empty()) return {};
  // Nothing from the network, as for the signature check: opening a file
  // there authenticates this process to its server, and a slow server
  // would hold the scan.
  const PathVolume volume = pathVolume(path);
  if (volume.kind != PathVolume::Kind::drive) return {};
  if (GetDriveTypeW(wide(volume.root).c_str()) == DRIVE_REMOTE) return {};
  const std::wstring file = wide(path);
  DWORD ignored = 0;
  const DWORD size = v.infoSize(file.c_str(), &ignored);
  if (size == 0) return {};
  std::vector<BYTE> data(size);
  if (!v.info(file.c_str(), 0, size, data.data())) return {};

  // The first language the file lists, then the usual English tables.
  std::vector<std::wstring> tables;
  struct Translation {
    WORD language, codePage;
  };
  void* list = nullptr;
  UINT bytes = 0;
  if (v.query(data.data(), L"\\VarFileInfo\\Translation", &list, &bytes) && list != nullptr &&
      bytes >= sizeof(Translation)) {
    const auto* t = static_cast<const Translation*>(list);
    wchar_t table[16];
    std::swprintf(table, 16, L"%04x%04x", t->language, t->codePage);
    tables.emplace_back(table);
  }
  for (const wchar_t* t : {L"040904b0", L"040904e4", L"04090000"}) tables.emplace_back(t);

  VersionText out;
  for (const std::wstring& table : tables) {
    const bool company = text(v, data, table.c_str(), L"CompanyName", out.company);
    const bool desc = text(v, data, table.c_str(), L"FileDescription", out.desc);
    if (company || desc) break;
  }
  return out;
}

}  // namespace os
