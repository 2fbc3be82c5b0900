#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "os/folder_rights.h"
#include "os/process.h"

namespace {

namespace fs = std::filesystem;

// The simulated machine's word on its folders, in a state folder of the
// test's own.
class SimFoldersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    was_ = os::getEnv("BMP_SIM_STATE");
    dir_ = fs::temp_directory_path() / ("bmp-folders-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    os::setEnv("BMP_SIM_STATE", dir_.string());
  }
  void TearDown() override {
    os::setEnv("BMP_SIM_STATE", was_);
    fs::remove_all(dir_);
  }
  void put(const std::string& name, const std::string& json) {
    std::ofstream(dir_ / name, std::ios::binary) << json;
  }
  std::string was_;
  fs::path dir_;
};

// The folders standard users can write to, as the simulated machine lists
// them; in doubt (a damaged list), every folder.
TEST_F(SimFoldersTest, WritableFoldersFromTheirList) {
  EXPECT_FALSE(os::usersMayWrite("c:\\windows\\temp"));  // no list: none
  put("writable-folders.json", R"(["C:\\Windows\\Temp\\", "C:\\Windows\\Tasks"])");
  const struct {
    const char* folder;
    bool writable;
  } cases[] = {
      {"c:\\windows\\temp", true},       {"C:\\WINDOWS\\TASKS", true}, {"c:\\windows", false},
      {"c:\\windows\\temp\\sub", false},  // the folder alone; the caller asks those above
      {"c:\\windows\\system32", false},
  };
  for (const auto& c : cases) EXPECT_EQ(os::usersMayWrite(c.folder), c.writable) << c.folder;
  put("writable-folders.json", R"(["C:\\Windows\\Temp", 7])");
  EXPECT_TRUE(os::usersMayWrite("c:\\windows\\system32"));
  put("writable-folders.json", "kaputt");
  EXPECT_TRUE(os::usersMayWrite("c:\\windows\\system32"));
}

}  // namespace
