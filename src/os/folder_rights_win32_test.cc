// Which folders standard users can write to, on descriptors the system
// parses from SDDL, and on the machine's own folders.
// clang-format off
#include <windows.h>
#include <sddl.h>
// clang-format on

#include <gtest/gtest.h>

#include "os/folder_rights.h"
#include "os/security_win32.h"
#include "os/trusted_folders.h"
#include "os/win32.h"
#include "tests/support/wine.h"

namespace {

// NT SERVICE\TrustedInstaller.
#define TI L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"

TEST(UsersMayWriteFolderTest, OnlySystemAdministratorsAndTrustedInstallerWrite) {
  const struct {
    const char* what;
    std::wstring sddl;
    bool writable;
  } cases[] = {
      // System32 as Windows ships it: users read and run, CREATOR OWNER
      // only on what someone creates there.
      {"System32",
       L"O:" TI L"G:" TI L"D:PAI(A;;FA;;;" TI L")(A;CIIO;GA;;"
       L";" TI L")(A;;0x1301bf;;;SY)(A;OICIIO;GA;;;SY)(A;;"
       L"0x1301bf;;;BA)(A;OICIIO;GA;;;BA)"
       L"(A;;0x1200a9;;;BU)(A;OICIIO;GXGR;;;BU)(A;OICIIO;GA;;;CO)(A;;0x1200a9;;;AC)"
       L"(A;OICIIO;GXGR;;;AC)",
       false},
      {"owned by SYSTEM", L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FRFX;;;BU)", false},
      {"users denied writing", L"O:BAD:P(A;OICI;FA;;;BA)(D;;FW;;;BU)(A;;FRFX;;;BU)", false},
      // Temp: users add files and folders to it, this folder only.
      {"Temp", L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;;0x100026;;;BU)(A;OICIIO;GA;;;CO)",
       true},
      // Tasks: authenticated users may write.
      {"Tasks", L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x1201bf;;;AU)", true},
      {"everyone", L"O:BAD:P(A;OICI;FA;;;BA)(A;;FA;;;WD)", true},
      {"interactive", L"O:BAD:P(A;OICI;FA;;;BA)(A;;FW;;;IU)", true},
      {"users only add folders", L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x100004;;;BU)", true},
      {"users delete what it holds", L"O:BAD:P(A;OICI;FA;;;BA)(A;;0x100040;;;BU)", true},
      {"users change its rights", L"O:BAD:P(A;OICI;FA;;;BA)(A;;WD;;;BU)", true},
      {"users write its files", L"O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;FW;;;BU)", true},
      {"a service account writes", L"O:BAD:P(A;OICI;FA;;;BA)(A;;FA;;;NS)", true},
      {"owned by users", L"O:BUD:P(A;OICI;FA;;;BA)", true},
      {"no DACL at all", L"O:BA", true},
  };
  for (const auto& c : cases) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl.c_str(),
                                                                     SDDL_REVISION_1, &sd, nullptr))
        << c.what << ": " << GetLastError();
    EXPECT_EQ(os::win32::usersMayWriteFolder(sd), c.writable) << c.what;
    LocalFree(sd);
  }
}

// The machine's own folders. Wine keeps no security descriptors: it makes
// one up, owned by the Wine user, so every folder counts as writable there
// and nothing under the Windows folder is hidden as Windows'.
TEST(UsersMayWriteTest, TheSystemFolderOnlyOnWindows) {
  auto system = os::systemFolder();
  ASSERT_TRUE(system.ok()) << system.message();
  EXPECT_TRUE(os::usersMayWrite(system.value() + "\\gibt-es-nicht"));
  if (underWine()) {
    EXPECT_TRUE(os::usersMayWrite(system.value()));
    GTEST_SKIP() << "Wine keeps no security descriptor: the system folder counts as writable";
  }
  EXPECT_FALSE(os::usersMayWrite(system.value()));
}

}  // namespace
