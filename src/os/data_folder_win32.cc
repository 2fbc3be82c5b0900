// The data folder on Windows. No reparse point is followed
// (FILE_FLAG_OPEN_REPARSE_POINT), every opened handle is checked for what it
// is (GetFileInformationByHandle: attributes and number of links) and where
// it leads (GetFinalPathNameByHandleW), files are cut through their handle
// and renamed through their handle relative to the open folder.
// clang-format off
#include <windows.h>
#include <winternl.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "os/data_folder.h"
#include "os/data_folder_names.h"
#include "os/files.h"
#include "os/security_win32.h"
#include "os/win32.h"

namespace os {
namespace {

using data_folder::checkName;
using win32::narrow;
using win32::systemError;
using win32::wide;
using Handle = win32::ScopedHandle;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The path the system resolved the handle to, "\\?\C:\..." or
// "\\?\UNC\server\share\...", without a trailing backslash.
Result<std::wstring> finalPath(HANDLE h) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetFinalPathNameByHandleW(h, buf.data(), static_cast<DWORD>(buf.size()),
                                        FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return fail("Pfad nicht bestimmbar: " + systemError(GetLastError()));
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n + 1);
  }
  while (buf.size() > 1 && buf.back() == L'\\') buf.pop_back();
  return buf;
}

bool samePath(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Checks an opened handle: no reparse point, the kind asked for, one name
// (files), and its final path is `expected`.
Status checkHandle(HANDLE h, bool folder, const std::wstring& expected, const std::string& shown) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h, &info)) {
    return fail(shown + ": " + systemError(GetLastError()));
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return data_folder::linkRefused(shown);
  const bool isFolder = info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
  if (folder && !isFolder) return fail(shown + ": kein Ordner");
  if (!folder && isFolder) return data_folder::notAFile(shown);
  if (!folder && info.nNumberOfLinks != 1) return data_folder::hardLinkRefused(shown);
  auto final = finalPath(h);
  if (!final.ok()) return fail(shown + ": " + final.message());
  if (!samePath(final.value(), expected)) {
    return data_folder::elsewhereRefused(shown, narrow(final.value()));
  }
  return {};
}

class EndAppendFile : public AppendFile {
 public:
  explicit EndAppendFile(HANDLE h) : h_(h) {}
  bool write(std::string_view bytes) override {
    // An offset of all ones writes at the end of the file, whoever else
    // appended meanwhile: the handle also holds FILE_WRITE_DATA (to cut the
    // file), so FILE_APPEND_DATA alone would not place the write.
    OVERLAPPED at{};
    at.Offset = 0xFFFFFFFF;
    at.OffsetHigh = 0xFFFFFFFF;
    DWORD written = 0;
    return WriteFile(h_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, &at) &&
           written == bytes.size();
  }

 private:
  Handle h_;
};

// A security descriptor from ConvertStringSecurityDescriptorToSecurityDescriptorW,
// freed with LocalFree.
class LocalDescriptor {
 public:
  explicit LocalDescriptor(PSECURITY_DESCRIPTOR sd = nullptr) : sd_(sd) {}
  LocalDescriptor(LocalDescriptor&& other) noexcept : sd_(std::exchange(other.sd_, nullptr)) {}
  LocalDescriptor& operator=(LocalDescriptor&& other) noexcept {
    std::swap(sd_, other.sd_);
    return *this;
  }
  LocalDescriptor(const LocalDescriptor&) = delete;
  LocalDescriptor& operator=(const LocalDescriptor&) = delete;
  ~LocalDescriptor() {
    if (sd_ != nullptr) LocalFree(sd_);
  }
  PSECURITY_DESCRIPTOR get() const { return sd_; }

 private:
  PSECURITY_DESCRIPTOR sd_;
};

class HandleHold : public DataFolder::Hold {
 public:
  explicit HandleHold(HANDLE h) : h_(h) {}

 private:
  Handle h_;
};

class Win32DataFolder : public DataFolder {
 public:
  Win32DataFolder(std::string path, HANDLE folder, std::wstring final, bool machine)
      : path_(std::move(path)), folder_(folder), final_(std::move(final)), machine_(machine) {}

  const std::string& path() const override { return path_; }

  Result<std::unique_ptr<AppendFile>> openAppend(const std::string& name,
                                                 int64_t maxSize) override {
    bool missing = false;
    auto h = openFile(name, FILE_APPEND_DATA | FILE_WRITE_DATA, kShareAll, OPEN_ALWAYS, &missing);
    if (!h.ok()) return h.error();
    Handle file(h.value());
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file.get(), &size)) return fail(shown(name) + ": " + lastError());
    if (size.QuadPart > maxSize) {
      FILE_END_OF_FILE_INFO end{};
      if (!SetFileInformationByHandle(file.get(), FileEndOfFileInfo, &end, sizeof end)) {
        return fail(shown(name) + ": " + lastError());
      }
    }
    return std::unique_ptr<AppendFile>(new EndAppendFile(file.release()));
  }

  Result<std::unique_ptr<Hold>> hold(const std::string& name) override {
    auto sd = descriptor(machine_ ? win32::kMachineHeldFileSddl : win32::kHeldFileSddl, name);
    if (!sd.ok()) return sd.error();
    SECURITY_ATTRIBUTES sa{sizeof sa, sd.value().get(), FALSE};
    bool missing = false;
    auto h = openFile(name, GENERIC_READ | GENERIC_WRITE, 0, OPEN_ALWAYS, &missing, &sa);
    if (!h.ok()) return h.error();
    return std::unique_ptr<Hold>(new HandleHold(h.value()));
  }

  Result<std::optional<std::string>> read(const std::string& name, size_t maxSize) override {
    bool missing = false;
    auto h = openFile(name, GENERIC_READ, kShareAll, OPEN_EXISTING, &missing);
    if (missing) return std::optional<std::string>();
    if (!h.ok()) return h.error();
    Handle file(h.value());
    auto readSome = [&](char* buf, size_t size) -> Result<size_t> {
      DWORD n = 0;
      if (!ReadFile(file.get(), buf, static_cast<DWORD>(size), &n, nullptr)) {
        return fail(shown(name) + ": " + lastError());
      }
      return size_t{n};
    };
    return data_folder::readBounded(readSome, maxSize);
  }

  Status replace(const std::string& name, std::string_view content) override {
    if (Status st = checkName(name); !st.ok()) return st;
    const std::string temp =
        data_folder::temporaryName(name, data_folder::uniqueText(GetCurrentProcessId()));
    // In the machine's folder the new file is owned by Administrators, not
    // by whoever's token made it; its DACL comes from the folder.
    Result<LocalDescriptor> sd = LocalDescriptor();
    if (machine_) sd = descriptor(win32::kMachineFileSddl, temp);
    if (!sd.ok()) return sd.error();
    SECURITY_ATTRIBUTES sa{sizeof sa, sd.value().get(), FALSE};
    bool missing = false;
    auto h =
        openFile(temp, GENERIC_WRITE | DELETE, 0, CREATE_NEW, &missing, machine_ ? &sa : nullptr);
    if (!h.ok()) return h.error();
    Handle file(h.value());
    Status st;
    for (std::string_view rest = content; st.ok() && !rest.empty();) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(rest.size(), 1 << 20)), written = 0;
      if (!WriteFile(file.get(), rest.data(), chunk, &written, nullptr) || written == 0) {
        st = fail(shown(temp) + ": " + lastError());
      }
      rest.remove_prefix(written);
    }
    if (st.ok() && !FlushFileBuffers(file.get())) st = fail(shown(temp) + ": " + lastError());
    if (st.ok()) st = checkExisting(name);
    if (st.ok()) st = renameHandle(file.get(), name);
    if (!st.ok()) {
      FILE_DISPOSITION_INFO gone{TRUE};
      SetFileInformationByHandle(file.get(), FileDispositionInfo, &gone, sizeof gone);
    }
    return st;
  }

  Status rename(const std::string& from, const std::string& to) override {
    bool missing = false;
    auto h = openFile(from, DELETE, kShareAll, OPEN_EXISTING, &missing);
    if (!h.ok()) return h.error();
    Handle file(h.value());
    if (Status st = checkExisting(to); !st.ok()) return st;
    return renameHandle(file.get(), to);
  }

 private:
  std::string shown(const std::string& name) const { return joinPath(path_, name); }
  static std::string lastError() { return systemError(GetLastError()); }

  // The security descriptor of `sddl`, for a file `name` about to be made.
  Result<LocalDescriptor> descriptor(const wchar_t* sddl, const std::string& name) const {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd,
                                                              nullptr)) {
      return fail(shown(name) + ": " + lastError());
    }
    return LocalDescriptor(sd);
  }

  // Opens `name` in the folder without following a reparse point and checks
  // what was opened. `missing` tells that no file of that name exists. A
  // file it makes gets `security`, if given.
  Result<HANDLE> openFile(const std::string& name, DWORD access, DWORD share, DWORD disposition,
                          bool* missing, SECURITY_ATTRIBUTES* security = nullptr) {
    if (Status st = checkName(name); !st.ok()) return st.error();
    const std::wstring full = final_ + L"\\" + wide(name);
    Handle h(CreateFileW(full.c_str(), access | FILE_READ_ATTRIBUTES, share, security, disposition,
                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!h.valid()) {
      const DWORD err = GetLastError();
      *missing = err == ERROR_FILE_NOT_FOUND;
      return fail(shown(name) + ": " + systemError(err));
    }
    if (Status st = checkHandle(h.get(), false, full, shown(name)); !st.ok()) return st.error();
    return h.release();
  }

  // Checks the file at `name` as it stands; a missing one passes.
  Status checkExisting(const std::string& name) {
    if (Status st = checkName(name); !st.ok()) return st;
    const std::wstring full = final_ + L"\\" + wide(name);
    Handle h(CreateFileW(full.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h.valid()) {
      const DWORD err = GetLastError();
      if (err == ERROR_FILE_NOT_FOUND) return {};
      return fail(shown(name) + ": " + systemError(err));
    }
    return checkHandle(h.get(), false, full, shown(name));
  }

  // Gives the opened file the name `name` in the folder, replacing what is
  // there. The new name is taken relative to the open folder, as renameat
  // does on POSIX, and a rename never follows a link at the new name.
  // SetFileInformationByHandle would turn a bare name into a path under the
  // current folder first, so the rename goes to the system call itself.
  Status renameHandle(HANDLE file, const std::string& name) {
    using SetInformation =
        LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, FILE_INFORMATION_CLASS);
    // ntdll is in every process from its first instruction: nothing is loaded.
    static const auto setInformation = reinterpret_cast<SetInformation>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile")));
    if (setInformation == nullptr) return fail(shown(name) + ": NtSetInformationFile fehlt");
    const std::wstring target = wide(name);
    std::vector<char> buf(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
    info->ReplaceIfExists = TRUE;
    info->RootDirectory = folder_.get();
    info->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
    std::copy(target.begin(), target.end(), info->FileName);
    IO_STATUS_BLOCK io{};
    const LONG status =
        setInformation(file, &io, info, static_cast<ULONG>(buf.size()), FileRenameInformation);
    if (status < 0) {
      char code[16];
      snprintf(code, sizeof code, "0x%08lx", static_cast<unsigned long>(status));
      return fail(shown(name) + ": Umbenennen fehlgeschlagen (NTSTATUS " + code + ")");
    }
    return {};
  }

  std::string path_;
  Handle folder_;
  std::wstring final_;
  bool machine_;  // a folder of the machine: what it makes is owned by Administrators
};

// The final path of the folder that holds `path`, which is the user's and
// may lead anywhere.
Result<std::wstring> parentFinalPath(const std::wstring& path) {
  const size_t cut = path.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return fail("kein vollständiger Pfad");
  std::wstring parent = path.substr(0, cut);
  if (parent.empty() || parent.back() == L':') parent += L'\\';
  Handle h(CreateFileW(parent.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!h.valid()) return fail(systemError(GetLastError()));
  return finalPath(h.get());
}

// Every right that changes a folder, what it holds, or who may do so.
constexpr ACCESS_MASK kWriteRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES | FILE_DELETE_CHILD |
    DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

bool administrative(PSID sid) {
  return IsWellKnownSid(sid, WinLocalSystemSid) || IsWellKnownSid(sid, WinBuiltinAdministratorsSid);
}

Status createMachineFolder(const std::wstring& path, const std::string& shown) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(win32::kMachineFolderSddl,
                                                            SDDL_REVISION_1, &sd, nullptr)) {
    return fail(shown + ": " + systemError(GetLastError()));
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  const bool made = CreateDirectoryW(path.c_str(), &sa);
  const DWORD err = GetLastError();
  LocalFree(sd);
  if (!made && err != ERROR_ALREADY_EXISTS) return fail(shown + ": " + systemError(err));
  return {};
}

// The folder's owner and DACL, checked by machineFolderSecurity.
Status checkMachineFolder(HANDLE h, const std::string& shown) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  const DWORD err =
      GetSecurityInfo(h, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                      nullptr, nullptr, nullptr, nullptr, &sd);
  if (err != ERROR_SUCCESS) return fail(shown + ": " + systemError(err));
  const Status st = win32::machineFolderSecurity(sd, shown);
  LocalFree(sd);
  return st;
}

}  // namespace

namespace win32 {

Status machineFolderSecurity(PSECURITY_DESCRIPTOR sd, const std::string& shown) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted)) {
    return fail(shown + ": " + systemError(GetLastError()));
  }
  if (owner == nullptr || !administrative(owner)) return data_folder::foreignOwner(shown);
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) {
    return fail(shown + ": " + systemError(GetLastError()));
  }
  if (!present || dacl == nullptr) return data_folder::othersMayWrite(shown);  // everyone
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) {
      return fail(shown + ": " + systemError(GetLastError()));
    }
    if (ace->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    // Any other kind of allowing entry is more than this folder ever needs.
    if (ace->AceType != ACCESS_ALLOWED_ACE_TYPE) return data_folder::othersMayWrite(shown);
    // Inherit-only entries count too: they are the rights on the files.
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
    if ((allowed->Mask & kWriteRights) != 0 && !administrative(&allowed->SidStart)) {
      return data_folder::othersMayWrite(shown);
    }
  }
  return {};
}

}  // namespace win32

Result<std::unique_ptr<DataFolder>> DataFolder::open(const std::string& path, Kind kind) {
  std::wstring wpath = wide(path);
  while (wpath.size() > 3 && (wpath.back() == L'\\' || wpath.back() == L'/')) wpath.pop_back();
  const size_t cut = wpath.find_last_of(L"\\/");
  const std::wstring leaf = cut == std::wstring::npos ? wpath : wpath.substr(cut + 1);
  if (Status st = checkName(narrow(leaf)); !st.ok()) return st.error();
  // Only the folder itself is made, never a parent; what it made or failed
  // to make is judged below.
  if (kind == Kind::kMachine) {
    if (Status st = createMachineFolder(wpath, path); !st.ok()) return st.error();
  } else if (kind == Kind::kUser) {
    CreateDirectoryW(wpath.c_str(), nullptr);
  }
  auto parent = parentFinalPath(wpath);
  if (!parent.ok()) return fail(path + ": " + parent.message());
  // Without FILE_SHARE_DELETE: nobody renames or removes the folder while
  // it is open, so it stays where it was checked.
  Handle h(CreateFileW(wpath.c_str(),
                       FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | READ_CONTROL,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return fail(path + ": " + systemError(GetLastError()));
  const std::wstring expected = parent.value() + L"\\" + leaf;
  if (Status st = checkHandle(h.get(), true, expected, path); !st.ok()) return st.error();
  if (kind != Kind::kUser) {
    if (Status st = checkMachineFolder(h.get(), path); !st.ok()) return st.error();
  }
  return std::unique_ptr<DataFolder>(
      new Win32DataFolder(path, h.release(), expected, kind != Kind::kUser));
}

Result<std::string> DataFolder::setAsideForeign(const std::string& path) {
  std::wstring wpath = wide(path);
  while (wpath.size() > 3 && (wpath.back() == L'\\' || wpath.back() == L'/')) wpath.pop_back();
  const size_t cut = wpath.find_last_of(L"\\/");
  if (cut == std::wstring::npos) return fail(path + ": kein vollständiger Pfad");
  const std::wstring leaf = wpath.substr(cut + 1);
  if (Status st = checkName(narrow(leaf)); !st.ok()) return st.error();
  auto parent = parentFinalPath(wpath);
  if (!parent.ok()) return fail(path + ": " + parent.message());
  // The folder itself, or the link or file at its name, never what a link
  // leads to. The checked handle is the one that is renamed.
  Handle h(CreateFileW(wpath.c_str(), DELETE | READ_CONTROL | FILE_READ_ATTRIBUTES, kShareAll,
                       nullptr, OPEN_EXISTING,
                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return fail(path + ": " + systemError(GetLastError()));
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.get(), &info)) {
    return fail(path + ": " + systemError(GetLastError()));
  }
  const bool plainFolder = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                           !(info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT);
  if (plainFolder && checkMachineFolder(h.get(), path).ok()) {
    return data_folder::passesTheRules(path);
  }
  const std::string aside =
      data_folder::foreignName(narrow(leaf), data_folder::uniqueText(GetCurrentProcessId()));
  const std::wstring target = parent.value() + L"\\" + wide(aside);
  std::vector<char> buf(sizeof(FILE_RENAME_INFO) + target.size() * sizeof(wchar_t));
  auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buf.data());
  rename->ReplaceIfExists = FALSE;
  rename->RootDirectory = nullptr;
  rename->FileNameLength = static_cast<DWORD>(target.size() * sizeof(wchar_t));
  std::copy(target.begin(), target.end(), rename->FileName);
  if (!SetFileInformationByHandle(h.get(), FileRenameInfo, rename,
                                  static_cast<DWORD>(buf.size()))) {
    return fail(path + ": " + systemError(GetLastError()));
  }
  return narrow(target.starts_with(L"\\\\?\\") ? target.substr(4) : target);
}

}  // namespace os
