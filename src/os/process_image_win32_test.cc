// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include "os/child.h"
#include "os/process.h"
#include "os/process_image.h"
#include "os/version_text.h"

namespace {

using os::ImageAnswer;

TEST(ProcessImagesWin32, NamesARunningImageAndNoProcessForAFreeId) {
  const int64_t self = GetCurrentProcessId();
  // Taken after this process was created and in the same FILETIME units, so it is an upper bound
  // for the creation time checked below.
  const int64_t before = os::processClockNow();
  // 2147483632 fits a DWORD and so reaches OpenProcess, which must find no such process; 0 is
  // turned away before any system call.
  auto images = os::processImages({self, 2147483632, 0});
  ASSERT_EQ(images.size(), 3u);
  ASSERT_EQ(images[0].answer, ImageAnswer::known) << images[0].error;
  auto own = os::executablePath();
  ASSERT_TRUE(own.ok());
  EXPECT_EQ(images[0].path, own.value());
  EXPECT_GT(images[0].created, 0);
  EXPECT_LE(images[0].created, before);
  EXPECT_EQ(images[1].answer, ImageAnswer::gone);
  EXPECT_EQ(images[2].answer, ImageAnswer::gone);
}

TEST(ProcessImagesWin32, AnEndedProcessIsGone) {
  // The command ends with code 0, which differs from STILL_ACTIVE, so after the wait imageOf
  // answers gone before it asks for times or path.
  auto child = os::Process::start("C:\\windows\\system32\\cmd.exe", {"/c", "exit"}, {});
  ASSERT_TRUE(child.ok()) << child.message();
  (void)child.value()->wait();
  // Our handle keeps the ended process's record: it holds no connection.
  EXPECT_EQ(os::processImages({child.value()->pid()})[0].answer, ImageAnswer::gone);
}

TEST(VersionTextWin32, ReadsTheSystemsOwnFile) {
  wchar_t dir[MAX_PATH];
  const UINT n = GetSystemDirectoryW(dir, MAX_PATH);
  ASSERT_GT(n, 0u);
  std::wstring w(dir, n);
  w += L"\\kernel32.dll";
  const std::string path(w.begin(), w.end());  // ASCII
  const os::VersionText v = os::versionText(path);
  // One of the two texts is enough to pass.
  EXPECT_FALSE(v.company.empty() && v.desc.empty());
  EXPECT_EQ(os::versionText("C:\\gibt\\es\\nicht.exe"), os::VersionText{});
}

}  // namespace
