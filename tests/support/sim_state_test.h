// A state folder of the test's own for the simulated machine, which the Linux
// build's OS layer reads: BMP_SIM_STATE names it while the test runs, and it
// is gone afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "os/process.h"

class SimStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    was_ = os::getEnv("BMP_SIM_STATE");
    dir_ = std::filesystem::temp_directory_path() / ("bmp-sim-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    os::setEnv("BMP_SIM_STATE", dir_.string());
  }
  void TearDown() override {
    os::setEnv("BMP_SIM_STATE", was_);
    std::filesystem::remove_all(dir_);
  }
  // Writes the state file `name` as it stands.
  void put(const std::string& name, const std::string& content) const {
    std::ofstream(dir_ / name, std::ios::binary) << content;
  }

  std::filesystem::path dir_;

 private:
  std::string was_;
};
