/*
 * Checks win32PathOf against a table of kernel paths and the drive or share paths expected for
 * them, where an empty result means the path has no such form.
 */
#include <gtest/gtest.h>

#include "os/process_image.h"

namespace {

// Kernel paths as the system names images by id, in the Win32 form the
// firewall and the scan use.
TEST(Win32PathOf, TurnsKernelPathsIntoDrivePaths) {
  // The first device name is a prefix of the second, and C: is tried first. For a path on
  // HarddiskVolume31 the character after that prefix is 1, not a backslash, so C: is refused and
  // the loop goes on to D:.
  const std::vector<os::DosDevice> devices = {{"C:", "\\Device\\HarddiskVolume3"},
                                              {"D:", "\\Device\\HarddiskVolume31"}};
  const struct {
    const char* nt;
    const char* win32;
  } cases[] = {
      {"\\Device\\HarddiskVolume3\\Windows\\System32\\svchost.exe",
       "C:\\Windows\\System32\\svchost.exe"},
      {"\\DEVICE\\harddiskvolume3\\x.exe", "C:\\x.exe"},
      {"\\Device\\HarddiskVolume31\\Spiele\\x.exe", "D:\\Spiele\\x.exe"},
      {"\\Device\\HarddiskVolume4\\x.exe", ""},
      {"\\Device\\HarddiskVolume3", ""},
      {"\\Device\\HarddiskVolume3x\\x.exe", ""},
      {"\\Device\\Mup\\server\\share\\x.exe", "\\\\server\\share\\x.exe"},
      {"\\??\\C:\\Tools\\x.exe", "C:\\Tools\\x.exe"},
      {"\\??\\UNC\\server\\share\\x.exe", ""},
      {"C:\\x.exe", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(os::win32PathOf(c.nt, devices), c.win32) << c.nt;
  EXPECT_EQ(os::win32PathOf("\\Device\\HarddiskVolume3\\x.exe", {}), "");
}

}  // namespace
