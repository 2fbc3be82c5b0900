#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "os/folder_rights.h"
#include "os/process.h"
#include "tests/support/sim_state_test.h"

namespace {

namespace fs = std::filesystem;

// The simulated machine's word on its folders, in a state folder of the
// test's own.
using SimFoldersTest = SimStateTest;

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
