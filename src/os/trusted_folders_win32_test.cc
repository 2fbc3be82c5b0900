// The administrator copy's data folder on Windows: the profile's own
// AppData\Local, whatever the user's registry says.
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "os/trusted_folders.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr wchar_t kShellFolders[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

// The value "Local AppData" under the user's User Shell Folders, set for one
// test and put back as it was when the test ends. Any program of the user may
// write it.
class LocalAppDataRedirect {
 public:
  explicit LocalAppDataRedirect(const std::wstring& target) {
    if (RegCreateKeyExW(HKEY_CURRENT_USER, kShellFolders, 0, nullptr, 0,
                        KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_,
                        nullptr) != ERROR_SUCCESS) {
      key_ = nullptr;
      return;
    }
    DWORD size = sizeof old_;
    had_ = RegQueryValueExW(key_, L"Local AppData", nullptr, &oldType_,
                            reinterpret_cast<BYTE*>(old_), &size) == ERROR_SUCCESS;
    oldSize_ = size;
    set_ =
        RegSetValueExW(key_, L"Local AppData", 0, REG_EXPAND_SZ,
                       reinterpret_cast<const BYTE*>(target.c_str()),
                       static_cast<DWORD>((target.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  ~LocalAppDataRedirect() {
    if (key_ == nullptr) return;
    if (had_) {
      RegSetValueExW(key_, L"Local AppData", 0, oldType_, reinterpret_cast<const BYTE*>(old_),
                     oldSize_);
    } else {
      RegDeleteValueW(key_, L"Local AppData");
    }
    RegCloseKey(key_);
  }
  bool set() const { return set_; }

 private:
  HKEY key_ = nullptr;
  bool had_ = false;
  bool set_ = false;
  DWORD oldType_ = 0;
  DWORD oldSize_ = 0;
  wchar_t old_[1024] = {};
};

using LocalAppDataTest = TempFolderTest;

// A program of the user points "Local AppData" at a folder of its choosing
// (one that exists, so the shell would hand it out). The administrator copy
// still takes AppData\Local of its own profile; a process without
// administrator rights takes the variable, as before.
TEST_F(LocalAppDataTest, AnElevatedProcessIgnoresARedirectUnderUserShellFolders) {
  if (!os::runsElevated()) GTEST_SKIP() << "only an elevated process takes the known folder";
  const std::string before = os::localAppDataFolder();
  ASSERT_FALSE(before.empty());
  const fs::path redirect = root / "umgeleitet";
  fs::create_directories(redirect);
  {
    LocalAppDataRedirect planted(redirect.wstring());
    ASSERT_TRUE(planted.set());
    EXPECT_EQ(os::localAppDataFolder(), before)
        << "the redirect to " << redirect.string() << " was followed";
  }
  const std::string tail = "\\AppData\\Local";
  ASSERT_GT(before.size(), tail.size());
  EXPECT_EQ(before.substr(before.size() - tail.size()), tail) << before;
  EXPECT_EQ(os::localAppDataFolder(), before);
}

}  // namespace
