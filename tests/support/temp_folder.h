// A folder of its own under the system's temporary folder for one test,
// removed with everything in it when the test ends.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include "os/crypto.h"

class TempFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uint64_t unique = 0;
    ASSERT_TRUE(os::randomBytes(reinterpret_cast<uint8_t*>(&unique), sizeof unique).ok());
    root = std::filesystem::temp_directory_path() / ("bmp-machine-" + std::to_string(unique));
    std::filesystem::create_directories(root);
  }
  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
  }
  std::filesystem::path root;
};
