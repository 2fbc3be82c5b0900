// The desktop user's folder on Windows: asked for with the token of the
// desktop shell's process, whoever runs the test.
// clang-format off
#include <windows.h>
#include <shlobj.h>
// clang-format on

#include <gtest/gtest.h>

#include <string>

#include "os/child.h"
#include "os/desktop_user.h"
#include "os/win32.h"

namespace {

// This process's own LocalAppData at its default place.
std::string ownDefaultLocalAppData() {
  wchar_t* path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(
          FOLDERID_LocalAppData,
          KF_FLAG_DEFAULT_PATH | KF_FLAG_NOT_PARENT_RELATIVE | KF_FLAG_DONT_VERIFY, nullptr,
          &path))) {
    out = os::win32::narrow(path, wcslen(path));
  }
  CoTaskMemFree(path);
  return out;
}

// Where a desktop shell runs (Windows, with the test at the desktop as its
// own user), the folder is this user's own at its default place. Without one
// (Wine without Explorer's shell window, a service session) both the folder
// and a start as the desktop user fail and say why, so that the window's
// owner falls back to its notice.
TEST(DesktopUserTest, TheFolderComesFromTheDesktopShellOrNotAtAll) {
  const Result<std::string> folder = os::desktopUserLocalAppData();
  if (GetShellWindow() == nullptr) {
    ASSERT_FALSE(folder.ok());
    EXPECT_NE(folder.message().find("kein Desktop"), std::string::npos) << folder.message();
    const auto started = os::startAsDesktopUser("C:\\Windows\\System32\\cmd.exe", {"/c"}, {});
    ASSERT_FALSE(started.ok());
    EXPECT_NE(started.message().find("kein Desktop"), std::string::npos) << started.message();
    return;
  }
  ASSERT_TRUE(folder.ok()) << folder.message();
  EXPECT_EQ(folder.value(), ownDefaultLocalAppData());
}

}  // namespace
