// The machine's folder on Windows: made with a protected DACL (SYSTEM and
// Administrators full control, Users read) owned by Administrators, and not
// used when another owns it or its DACL lets anyone else write.
// clang-format off
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>
// clang-format on

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "os/os.h"
#include "os/security_win32.h"
#include "os/win32.h"
#include "tests/support/temp_folder.h"
#include "tests/support/wine.h"

namespace {

namespace fs = std::filesystem;
using Kind = os::DataFolder::Kind;

using MachineFolderTest = TempFolderTest;

// The folder's security descriptor in SDDL: owner and DACL.
std::wstring sddlOf(const fs::path& path) {
  PSECURITY_DESCRIPTOR sd = nullptr;
  if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                            OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, nullptr, nullptr, &sd) != ERROR_SUCCESS) {
    return L"(unreadable)";
  }
  wchar_t* text = nullptr;
  std::wstring out = L"(not convertible)";
  if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
          sd, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
          nullptr)) {
    out = text;
    LocalFree(text);
  }
  LocalFree(sd);
  return out;
}

// The SDDL form of this process's own user.
std::wstring ownUser() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  os::win32::ScopedHandle owned(token);
  alignas(TOKEN_USER) char buf[256];
  DWORD size = 0;
  if (!GetTokenInformation(token, TokenUser, buf, sizeof buf, &size)) return {};
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buf)->User.Sid, &text)) return {};
  std::wstring out = text;
  LocalFree(text);
  return out;
}

// The test of an existing folder, on security descriptors as Windows stores
// them (parsed by the system from SDDL).
TEST(MachineFolderSecurityTest, OnlyAdministratorsMayWrite) {
  const std::wstring user = ownUser();
  ASSERT_FALSE(user.empty());
  const struct {
    const char* what;
    std::wstring sddl;
    const char* refusal;  // null: accepted
  } cases[] = {
      {"as the program makes it", os::win32::kMachineFolderSddl, nullptr},
      {"owned by SYSTEM, users denied", L"O:SYD:P(A;OICI;FA;;;SY)(D;OICI;FW;;;BU)(A;OICI;FR;;;BU)",
       nullptr},
      {"everyone writes", L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FA;;;WD)",
       "dürfen hier schreiben"},
      {"users add files", L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x100002;;;BU)", "dürfen hier schreiben"},
      {"users write what it holds", L"O:BAD:P(A;;FA;;;BA)(A;OICIIO;FW;;;BU)",
       "dürfen hier schreiben"},
      {"users may change its rights", L"O:BAD:P(A;;FA;;;BA)(A;;WD;;;BU)", "dürfen hier schreiben"},
      {"creator owner, as ProgramData hands down", L"O:BAD:(A;OICIIO;GA;;;CO)(A;;FA;;;BA)",
       "dürfen hier schreiben"},
      {"no DACL at all", L"O:BA", "dürfen hier schreiben"},
      {"the user owns it", L"O:" + user + L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)",
       "gehört nicht den Administratoren"},
      {"users own it", L"O:BUD:P(A;OICI;FA;;;BA)", "gehört nicht den Administratoren"},
  };
  for (const auto& c : cases) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl.c_str(),
                                                                     SDDL_REVISION_1, &sd, nullptr))
        << c.what << ": " << GetLastError();
    const Status st = os::win32::machineFolderSecurity(sd, "Ordner");
    LocalFree(sd);
    if (!c.refusal) {
      EXPECT_TRUE(st.ok()) << c.what << ": " << st.message();
    } else {
      ASSERT_FALSE(st.ok()) << c.what;
      EXPECT_NE(st.message().find(c.refusal), std::string::npos) << c.what << ": " << st.message();
    }
  }
}

TEST_F(MachineFolderTest, MadeWithAProtectedDaclForAdministrators) {
  const fs::path path = root / "Brandmauer-Posten";
  auto f = os::DataFolder::open(path.string(), Kind::kMachine);
  if (underWine()) {
    // The folder is made with the descriptor, and then Wine reports the one
    // it makes up (the Wine user as owner), which the test refuses.
    EXPECT_TRUE(fs::is_directory(path));
    ASSERT_FALSE(f.ok());
    EXPECT_NE(f.message().find("gehört nicht den Administratoren"), std::string::npos)
        << f.message();
    GTEST_SKIP() << "Wine keeps no security descriptor of a folder: "
                 << os::win32::narrow(sddlOf(path));
  }
  ASSERT_TRUE(f.ok()) << f.message();
  // FRFX as the system writes it back.
  EXPECT_EQ(os::win32::narrow(sddlOf(path)),
            "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)");
  f.value().reset();
  EXPECT_TRUE(os::DataFolder::open(path.string(), Kind::kMachine).ok());
}

TEST_F(MachineFolderTest, AFolderTheUserMadeIsNotUsed) {
  const fs::path path = root / "Brandmauer-Posten";
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));  // the rights of the temporary folder
  for (Kind kind : {Kind::kMachine, Kind::kMachineRead}) {
    auto f = os::DataFolder::open(path.string(), kind);
    ASSERT_FALSE(f.ok()) << os::win32::narrow(sddlOf(path));
  }
}

}  // namespace
