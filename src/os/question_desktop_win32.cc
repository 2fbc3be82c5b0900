/*
 * Makes a desktop with a random name and a fixed access list, and reads the names of desktops.
 * Creation draws the name, turns the SDDL text into a security descriptor, opens the desktop with
 * it and then writes the same DACL to the handle. A failure at any of these steps gives an error
 * and leaves no handle open.
 */
#include "os/question_desktop_win32.h"

// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include "os/crypto.h"
#include "os/win32.h"

namespace os::win32 {

namespace {

// Everything a desktop grants; its owner gets no more than the DACL says.
constexpr ACCESS_MASK kDesktopAll =
    DESKTOP_CREATEMENU | DESKTOP_CREATEWINDOW | DESKTOP_ENUMERATE | DESKTOP_HOOKCONTROL |
    DESKTOP_JOURNALPLAYBACK | DESKTOP_JOURNALRECORD | DESKTOP_READOBJECTS | DESKTOP_SWITCHDESKTOP |
    DESKTOP_WRITEOBJECTS | READ_CONTROL | WRITE_DAC | DELETE;

// Each byte gives two hex digits, high half first: 0xA7 becomes "a7", so 16 bytes make 32
// characters.
Result<std::wstring> randomName() {
  uint8_t raw[16];
  if (Status st = randomBytes(raw, sizeof raw); !st.ok()) return st.error();
  std::wstring name = kQuestionDesktopPrefix;
  for (uint8_t b : raw) {
    name += L"0123456789abcdef"[b >> 4];
    name += L"0123456789abcdef"[b & 15];
  }
  return name;
}

}  // namespace

Result<std::unique_ptr<QuestionDesktop>> QuestionDesktop::create() {
  Result<std::wstring> name = randomName();
  if (!name.ok()) return name.error();
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kQuestionDesktopSddl, SDDL_REVISION_1,
                                                            &sd, nullptr)) {
    return fail("Sicherheitsbeschreibung des Desktops: " + systemError(GetLastError()));
  }
  SECURITY_ATTRIBUTES sa{sizeof sa, sd, FALSE};
  // kDesktopAll includes WRITE_DAC, which SetSecurityInfo needs on this handle.
  HDESK desk = CreateDesktopW(name.value().c_str(), nullptr, nullptr, 0, kDesktopAll, &sa);
  // Read at once, since later calls may overwrite it; it counts only when desk is null.
  const DWORD createError = GetLastError();
  std::unique_ptr<QuestionDesktop> made;
  // The object owns the handle from here, so the error return further down closes the desktop.
  if (desk != nullptr) made.reset(new QuestionDesktop(desk, name.value()));
  DWORD setError = ERROR_SUCCESS;
  if (made) {
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    // dacl points into sd, so sd is freed only after SetSecurityInfo. A null DACL would admit
    // everybody and counts as an error.
    if (!GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present || !dacl) {
      setError = ERROR_INVALID_SECURITY_DESCR;
    } else {
      setError = SetSecurityInfo(desk, SE_WINDOW_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, dacl, nullptr);
    }
  }
  LocalFree(sd);
  if (!made) return fail("Desktop nicht angelegt: " + systemError(createError));
  if (setError != ERROR_SUCCESS) {
    return fail("Rechte des Desktops nicht gesetzt: " + systemError(setError));
  }
  return made;
}

QuestionDesktop::~QuestionDesktop() { CloseDesktop(desk_); }

std::wstring desktopName(HDESK desk) {
  wchar_t name[256] = {};
  DWORD needed = 0;
  // The size passed leaves out the last wchar_t, so the zeroed buffer stays terminated.
  if (!GetUserObjectInformationW(desk, UOI_NAME, name, sizeof name - sizeof(wchar_t), &needed)) {
    return L"";
  }
  return name;
}

std::wstring inputDesktopName() {
  HDESK input = OpenInputDesktop(0, FALSE, READ_CONTROL | DESKTOP_READOBJECTS);
  if (input == nullptr) return {};
  std::wstring name = desktopName(input);
  CloseDesktop(input);
  return name;
}

}  // namespace os::win32
