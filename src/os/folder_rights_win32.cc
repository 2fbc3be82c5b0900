// Folders standard users can write to, on Windows: judged from the folder's
// own owner and DACL, read through a handle to the folder itself.
// clang-format off
#include <windows.h>
#include <aclapi.h>
// clang-format on

#include "os/folder_rights.h"
#include "os/security_win32.h"
#include "os/win32.h"

namespace os {
namespace {

using win32::ScopedHandle;
using win32::wide;

// Every right by which someone could put a program into the folder or make
// it another folder.
constexpr ACCESS_MASK kPlantRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_DELETE_CHILD |
                                     DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                     GENERIC_ALL | MAXIMUM_ALLOWED;

// NT SERVICE\TrustedInstaller, which owns Windows' own folders.
bool trustedInstaller(PSID sid) {
  static SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  static PSID installer = [] {
    PSID made = nullptr;
    AllocateAndInitializeSid(&nt, 6, SECURITY_SERVICE_ID_BASE_RID, 956008885, 3418522649,
                             1831038044, 1853292631, 2271478464, 0, 0, &made);
    return made;  // kept for the life of the process
  }();
  return installer != nullptr && EqualSid(sid, installer);
}

bool administrative(PSID sid) {
  return IsWellKnownSid(sid, WinLocalSystemSid) ||
         IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || trustedInstaller(sid);
}

bool creator(PSID sid) {
  return IsWellKnownSid(sid, WinCreatorOwnerSid) || IsWellKnownSid(sid, WinCreatorGroupSid);
}

}  // namespace

namespace win32 {

bool usersMayWriteFolder(PSECURITY_DESCRIPTOR sd) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(sd, &owner, &defaulted)) return true;
  if (owner == nullptr || !administrative(owner)) return true;
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) return true;
  if (!present || dacl == nullptr) return true;  // everyone may do everything
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* ace = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&ace))) return true;
    switch (ace->AceType) {
      case ACCESS_DENIED_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_ACE_TYPE:
      case ACCESS_DENIED_OBJECT_ACE_TYPE:
      case ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE:
        continue;
      case ACCESS_ALLOWED_ACE_TYPE:
      case ACCESS_ALLOWED_CALLBACK_ACE_TYPE:
        break;
      default:
        return true;
    }
    // The callback kind has the same start; its condition is not weighed.
    auto* allowed = reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace);
    PSID sid = &allowed->SidStart;
    if ((ace->AceFlags & INHERIT_ONLY_ACE) != 0 && creator(sid)) continue;
    if ((allowed->Mask & kPlantRights) != 0 && !administrative(sid)) return true;
  }
  return false;
}

}  // namespace win32

bool usersMayWrite(const std::string& folder) {
  // The folder itself, not what a link there leads to; only to read its
  // descriptor and attributes.
  ScopedHandle h(CreateFileW(wide(folder).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING,
                             FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!h.valid()) return true;
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(h.get(), &info)) return true;
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    return true;
  }
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetSecurityInfo(h.get(), SE_FILE_OBJECT,
                      OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                      nullptr, nullptr, &sd) != ERROR_SUCCESS) {
    return true;
  }
  const bool writable = win32::usersMayWriteFolder(sd);
  LocalFree(sd);
  return writable;
}

}  // namespace os
