// The machine's folder on POSIX systems: made 0755, and not used when its
// owner is someone else or others may write to it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "os/os.h"
#include "tests/support/temp_folder.h"

namespace {

namespace fs = std::filesystem;
using Kind = os::DataFolder::Kind;

using MachineFolderTest = TempFolderTest;

TEST_F(MachineFolderTest, MadeForAdministratorsToWriteAndUsersToRead) {
  const fs::path path = root / "Brandmauer-Posten";
  const mode_t saved = ::umask(0);  // the bits are the folder's own, not the caller's mask
  auto f = os::DataFolder::open(path.string(), Kind::kMachine);
  ::umask(saved);
  ASSERT_TRUE(f.ok()) << f.message();
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

TEST_F(MachineFolderTest, AFolderOthersCouldHaveWrittenIsNotUsed) {
  const struct {
    const char* what;
    std::function<int(const char*)> spoil;
    const char* reason;
  } cases[] = {
      {"group may write", [](const char* p) { return ::chmod(p, 0775); }, "dürfen hier schreiben"},
      {"others may write", [](const char* p) { return ::chmod(p, 0757); }, "dürfen hier schreiben"},
      {"another owner", [](const char* p) { return ::chown(p, 4242, 4242); },
       "gehört nicht den Administratoren"},
  };
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  for (const auto& c : cases) {
    const fs::path path = root / c.what;
    fs::create_directory(path);
    ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
    ASSERT_EQ(c.spoil(path.c_str()), 0) << c.what;
    for (Kind kind : {Kind::kMachine, Kind::kMachineRead}) {
      auto f = os::DataFolder::open(path.string(), kind);
      ASSERT_FALSE(f.ok()) << c.what;
      EXPECT_NE(f.message().find(c.reason), std::string::npos) << c.what << ": " << f.message();
    }
    // The user's own folder has no such rule.
    EXPECT_TRUE(os::DataFolder::open(path.string(), Kind::kUser).ok()) << c.what;
  }
}

}  // namespace
