// Test fixture for the adapter tests that run the simulator's stand-ins:
// each test gets its own simulated machine (see sim/testbed.h).
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "sim/testbed.h"
#include "tests/support/eventually.h"

class SimTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto bed = sim::Testbed::open();
    ASSERT_TRUE(bed.ok()) << bed.message();
    bed_ = std::move(bed.value());
  }
  void TearDown() override { bed_.reset(); }

  const sim::State& state() const { return bed_->state(); }
  sim::Testbed& bed() { return *bed_; }

 private:
  std::unique_ptr<sim::Testbed> bed_;
};

// A UTF-8 path for std::filesystem, on every system.
inline std::filesystem::path fsPath(const std::string& utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
