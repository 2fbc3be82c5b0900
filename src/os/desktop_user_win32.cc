// The desktop user on Windows: the rights of the process that shows the
// desktop, whoever this process runs as.
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include "os/desktop_user_win32.h"

#include "os/desktop_user.h"
#include "os/win32.h"

namespace os {

namespace win32 {

Result<HANDLE> desktopUserToken() {
  DWORD shellPid = 0;
  HWND shell = GetShellWindow();
  if (shell == nullptr || GetWindowThreadProcessId(shell, &shellPid) == 0 || shellPid == 0) {
    return fail("kein Desktop, dessen Rechte übernommen werden könnten");
  }
  ScopedHandle shellProcess(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shellPid));
  HANDLE shellToken = nullptr;
  if (!shellProcess.valid() ||
      !OpenProcessToken(shellProcess.get(), TOKEN_DUPLICATE, &shellToken)) {
    return fail("Desktop-Rechte: " + systemError(GetLastError()));
  }
  ScopedHandle ownedShellToken(shellToken);
  HANDLE userToken = nullptr;
  // TOKEN_QUERY and TOKEN_IMPERSONATE are what SHGetKnownFolderPath needs.
  if (!DuplicateTokenEx(shellToken,
                        TOKEN_QUERY | TOKEN_IMPERSONATE | TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE |
                            TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID,
                        nullptr, SecurityImpersonation, TokenPrimary, &userToken)) {
    return fail("Desktop-Rechte: " + systemError(GetLastError()));
  }
  return userToken;
}

}  // namespace win32

Result<std::string> desktopUserLocalAppData() {
  auto token = win32::desktopUserToken();
  if (!token.ok()) return token.error();
  win32::ScopedHandle owned(token.value());
  // Its default place under that user's profile, as for this process's own
  // folder (trusted_folders_win32.cc): not a redirect that the user's
  // programs can set. The browser, running as that user, makes what it
  // needs in it; nothing here is made or checked for existence.
  wchar_t* path = nullptr;
  const HRESULT hr = SHGetKnownFolderPath(
      FOLDERID_LocalAppData,
      KF_FLAG_DEFAULT_PATH | KF_FLAG_NOT_PARENT_RELATIVE | KF_FLAG_DONT_VERIFY, owned.get(), &path);
  std::string folder;
  if (SUCCEEDED(hr) && path != nullptr) folder = win32::narrow(path, wcslen(path));
  CoTaskMemFree(path);
  if (folder.empty()) {
    return fail("LocalAppData des Desktop-Benutzers: " + win32::systemError(DWORD(hr)));
  }
  return folder;
}

}  // namespace os
