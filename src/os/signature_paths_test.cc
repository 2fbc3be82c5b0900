/*
 * Feeds path strings to os::pathVolume and compares kind and root; only the text is examined, so
 * no drive or server need exist.
 */
#include <gtest/gtest.h>

#include "os/signature.h"

namespace {

using Kind = os::PathVolume::Kind;

TEST(PathVolumeTest, SharesDrivesAndTheRest) {
  const struct {
    const char* path;
    Kind kind;
    // Empty unless the kind is drive. The letter keeps its case and the separator becomes a
    // backslash: "z:/tmp/a.exe" gives "z:\".
    const char* root;
  } cases[] = {
      {"C:\\Programme\\a.exe", Kind::drive, "C:\\"},
      {"z:/tmp/a.exe", Kind::drive, "z:\\"},
      {"\\\\?\\C:\\Programme\\a.exe", Kind::drive, "C:\\"},
      {"\\\\.\\D:\\a.exe", Kind::drive, "D:\\"},
      {"\\\\server\\share\\a.exe", Kind::share, ""},
      {"//server/share/a.exe", Kind::share, ""},
      {"\\\\?\\UNC\\server\\share\\a.exe", Kind::share, ""},
      {"\\\\?\\unc\\server\\share\\a.exe", Kind::share, ""},
      {"\\\\.\\UNC\\server\\share\\a.exe", Kind::share, ""},
      {"\\\\?\\Volume{01234567-89ab-cdef-0123-456789abcdef}\\a.exe", Kind::other, ""},
      {"\\\\?\\GLOBALROOT\\Device\\Mup\\server\\a.exe", Kind::other, ""},
      {"\\Device\\Mup\\server\\share\\a.exe", Kind::other, ""},
      {"C:a.exe", Kind::other, ""},
      {"a.exe", Kind::other, ""},
      {"", Kind::other, ""},
  };
  for (const auto& c : cases) {
    const os::PathVolume v = os::pathVolume(c.path);
    // EXPECT lets the remaining rows run after a mismatch, and the streamed path tells which row
    // failed.
    EXPECT_EQ(v.kind, c.kind) << c.path;
    EXPECT_EQ(v.root, c.root) << c.path;
  }
}

}  // namespace
