// The desktop user of the simulated machine: whom the Linux build's OS layer
// takes for the account signed in at the desktop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "os/child.h"
#include "os/desktop_user.h"
#include "os/files.h"
#include "os/process.h"

namespace {

namespace fs = std::filesystem;

class SimDesktopUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* var : {"BMP_SIM_STATE", "LocalAppData", "SystemRoot"}) {
      saved_.emplace_back(var, os::getEnv(var));
    }
    dir_ = fs::temp_directory_path() / ("bmp-desktop-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    os::setEnv("BMP_SIM_STATE", dir_.string());
    os::setEnv("LocalAppData", "/home/admin/AppData/Local");
    // Children work in the system folder.
    fs::create_directories(dir_ / "System32");
    os::setEnv("SystemRoot", dir_.string());
  }
  void TearDown() override {
    for (const auto& [name, value] : saved_) os::setEnv(name, value);
    fs::remove_all(dir_);
  }
  void describe(const std::string& json) {
    std::ofstream(dir_ / "desktop-user.json", std::ios::binary) << json;
  }
  std::vector<std::pair<std::string, std::string>> saved_;
  fs::path dir_;
};

TEST_F(SimDesktopUserTest, TheFolderIsTheDesktopUsersOwn) {
  const struct {
    const char* what;
    const char* json;    // nullptr: no file
    const char* folder;  // nullptr: an error
  } cases[] = {
      {"the program's own user at the desktop", nullptr, "/home/admin/AppData/Local"},
      {"another account at the desktop", R"({"name":"Kind","profile":"/home/Kind"})",
       "/home/Kind/AppData/Local"},
      {"no desktop shell", R"({"shell":false})", nullptr},
      {"a user without a profile", R"({"name":"Kind"})", nullptr},
      {"no JSON", "Kind", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ec;
    fs::remove(dir_ / "desktop-user.json", ec);
    if (c.json) describe(c.json);
    const Result<std::string> folder = os::desktopUserLocalAppData();
    if (c.folder) {
      ASSERT_TRUE(folder.ok()) << folder.message();
      EXPECT_EQ(folder.value(), c.folder);
    } else {
      EXPECT_FALSE(folder.ok());
    }
  }
}

// A start as the desktop user gets that user's variables, as Windows builds
// the child's environment from its profile; without a shell nothing starts.
TEST_F(SimDesktopUserTest, AStartAsTheDesktopUserCarriesThatUsersProfile) {
  describe(R"({"name":"Kind","profile":"/home/Kind"})");
  const std::string out = (dir_ / "env.txt").string();
  auto started = os::startAsDesktopUser(
      "/bin/sh", {"-c", "echo \"$USERNAME|$USERPROFILE|$LocalAppData\" > \"$0\"", out}, {});
  ASSERT_TRUE(started.ok()) << started.message();
  const os::ExitState end = started.value()->wait();
  EXPECT_TRUE(end.exited && end.code == 0) << end.failure;
  std::ifstream in(out);
  std::string line;
  std::getline(in, line);
  EXPECT_EQ(line, "Kind|/home/Kind|/home/Kind/AppData/Local");

  describe(R"({"shell":false})");
  EXPECT_FALSE(os::startAsDesktopUser("/bin/sh", {"-c", "true"}, {}).ok());
}

}  // namespace
