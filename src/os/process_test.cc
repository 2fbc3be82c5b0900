// The process as the system shows it.
#include "os/process.h"

#include <gtest/gtest.h>

namespace {

TEST(ExecutablePathTest, NamesThisProgram) {
  auto p = os::executablePath();
  ASSERT_TRUE(p.ok());
  EXPECT_NE(p.value().find("brandmauer_tests"), std::string::npos) << p.value();
}

}  // namespace
