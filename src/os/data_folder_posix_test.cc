// The machine's folder on POSIX systems: made 0755, and not used when its
// owner is someone else or others may write to it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "os/data_folder.h"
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

// A folder that someone else made first goes aside whole, under a new name
// in the same parent, so that the folder can be made anew; a folder that
// passes the rules stays where it is.
TEST_F(MachineFolderTest, AForeignFolderIsSetAsideWhole) {
  if (::geteuid() != 0) GTEST_SKIP() << "giving a folder away needs root";
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
  } cases[] = {
      {"others may write",
       [](const fs::path& p) {
         fs::create_directory(p);
         ::chmod(p.c_str(), 0777);
       }},
      {"another owner",
       [](const fs::path& p) {
         fs::create_directory(p);
         ::chmod(p.c_str(), 0755);
         ::chown(p.c_str(), 4242, 4242);
       }},
      {"a link to a folder",
       [](const fs::path& p) {
         fs::create_directory(p.parent_path() / "ziel");
         fs::create_directory_symlink("ziel", p);
       }},
  };
  for (const auto& c : cases) {
    const fs::path parent = root / c.what;
    fs::create_directory(parent);
    const fs::path path = parent / "Brandmauer-Posten";
    c.make(path);
    std::ofstream(path / "verlauf.json") << "[1]";
    ASSERT_FALSE(os::DataFolder::open(path.string(), Kind::kMachine).ok()) << c.what;

    auto aside = os::DataFolder::setAsideForeign(path.string());
    ASSERT_TRUE(aside.ok()) << c.what << ": " << aside.message();
    const fs::path moved(aside.value());
    EXPECT_EQ(moved.parent_path(), parent) << c.what;
    EXPECT_EQ(moved.filename().string().rfind("Brandmauer-Posten.fremd-", 0), 0u) << aside.value();
    EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << c.what;
    std::ifstream in(moved / "verlauf.json");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "[1]") << c.what;

    const mode_t saved = ::umask(0);
    auto made = os::DataFolder::open(path.string(), Kind::kMachine);
    ::umask(saved);
    EXPECT_TRUE(made.ok()) << c.what << ": " << made.message();
  }

  // The folder as the program makes it is not moved; nothing there is not either.
  const fs::path own = root / "Brandmauer-Posten";
  const mode_t saved = ::umask(0);
  ASSERT_TRUE(os::DataFolder::open(own.string(), Kind::kMachine).ok());
  ::umask(saved);
  auto kept = os::DataFolder::setAsideForeign(own.string());
  ASSERT_FALSE(kept.ok());
  EXPECT_NE(kept.message().find("erfüllt die Regeln"), std::string::npos) << kept.message();
  EXPECT_TRUE(fs::is_directory(own));
  EXPECT_FALSE(os::DataFolder::setAsideForeign((root / "fehlt").string()).ok());
}

}  // namespace
