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
#include <fstream>
#include <iterator>
#include <string>

#include "os/data_folder.h"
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

// What the program makes in the machine's folder, as Windows stores it:
// owned by Administrators, whatever account's token made it, and the held
// file grants nothing to OWNER RIGHTS (whoever came to own it would get full
// control through such an entry).
TEST(MachineFolderSecurityTest, FilesAreOwnedByAdministratorsAndGrantNothingToTheOwner) {
  const struct {
    const char* what;
    const wchar_t* sddl;
    bool dacl;  // a DACL of its own, else the folder's inheritable entries
  } cases[] = {
      {"the held file", os::win32::kMachineHeldFileSddl, true},
      {"the history and its temporary file", os::win32::kMachineFileSddl, false},
  };
  for (const auto& c : cases) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(
        ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1, &sd, nullptr))
        << c.what;
    PSID owner = nullptr;
    BOOL defaulted = TRUE;
    ASSERT_TRUE(GetSecurityDescriptorOwner(sd, &owner, &defaulted)) << c.what;
    EXPECT_TRUE(owner != nullptr && IsWellKnownSid(owner, WinBuiltinAdministratorsSid)) << c.what;
    EXPECT_FALSE(defaulted) << c.what;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted)) << c.what;
    EXPECT_EQ(present != FALSE, c.dacl) << c.what;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
      ACE_HEADER* ace = nullptr;
      ASSERT_TRUE(GetAce(dacl, i, reinterpret_cast<void**>(&ace))) << c.what;
      ASSERT_EQ(ace->AceType, ACCESS_ALLOWED_ACE_TYPE) << c.what;
      PSID sid = &reinterpret_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
      EXPECT_FALSE(IsWellKnownSid(sid, WinCreatorOwnerRightsSid)) << c.what << ": entry " << i;
      EXPECT_TRUE(IsWellKnownSid(sid, WinLocalSystemSid) ||
                  IsWellKnownSid(sid, WinBuiltinAdministratorsSid))
          << c.what << ": entry " << i;
    }
    LocalFree(sd);
  }
}

// A folder the user made first (with the rights of the temporary folder,
// where the user may write) goes aside whole through its own handle, and
// the name is free for a folder made anew.
TEST_F(MachineFolderTest, AFolderTheUserMadeIsSetAsideWhole) {
  const fs::path path = root / "Brandmauer-Posten";
  ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
  std::ofstream(path / "verlauf.json", std::ios::binary) << "[1]";
  ASSERT_FALSE(os::DataFolder::open(path.string(), Kind::kMachine).ok());

  auto aside = os::DataFolder::setAsideForeign(path.string());
  ASSERT_TRUE(aside.ok()) << aside.message();
  const fs::path moved(os::win32::wide(aside.value()));
  EXPECT_TRUE(fs::equivalent(moved.parent_path(), root)) << aside.value();
  EXPECT_EQ(moved.filename().string().rfind("Brandmauer-Posten.fremd-", 0), 0u) << aside.value();
  EXPECT_FALSE(fs::exists(path));
  std::ifstream in(moved / "verlauf.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[1]");

  auto made = os::DataFolder::open(path.string(), Kind::kMachine);
  EXPECT_TRUE(fs::is_directory(path));
  if (underWine()) GTEST_SKIP() << "Wine keeps no security descriptor of the folder made anew";
  ASSERT_TRUE(made.ok()) << made.message();
  made.value().reset();
  // The folder as the program made it stays where it is.
  auto kept = os::DataFolder::setAsideForeign(path.string());
  ASSERT_FALSE(kept.ok());
  EXPECT_NE(kept.message().find("erfüllt die Regeln"), std::string::npos) << kept.message();
}

}  // namespace
