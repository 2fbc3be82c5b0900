// The log file: where it lies, the size rule at start, the entry form.
#include "core/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "os/os.h"
#include "tests/support/temp_data_folder.h"

namespace {

namespace fs = std::filesystem;

class LogTest : public ::testing::Test {
 protected:
  fs::path logPath() const { return data.logPath(); }

  TempDataFolder data;
};

TEST_F(LogTest, EntriesAreAppendedWithDateAndTimeAndOneLineFeed) {
  initLog();
  logEntry("Start (elevated-Flag=false, Admin=true)");
  logEntry("zwei Zeilen\nEnde\n");
  std::string text = data.logText();
  std::regex entry(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d Start \(elevated-Flag=false, Admin=true\)\n)"
                   R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d zwei Zeilen\nEnde\n)");
  EXPECT_TRUE(std::regex_match(text, entry)) << text;
}

TEST_F(LogTest, OversizedLogIsStartedAfreshAtStart) {
  fs::create_directories(logPath().parent_path());
  for (size_t size : {262144u, 262145u}) {
    std::ofstream(logPath(), std::ios::binary) << std::string(size, 'x');
    initLog();
    logEntry("neu");
    size_t after = fs::file_size(logPath());
    if (size == 262144u) {
      EXPECT_GT(after, size) << "a file of exactly 256 KiB is kept";
    } else {
      EXPECT_LT(after, 100u) << "a larger file is begun anew";
    }
  }
}

TEST_F(LogTest, DataFolderFallsBackToTheTemporaryFolder) {
  EXPECT_EQ(dataFolder(), os::joinPath(data.root().string(), "Brandmauer-Posten"));
  os::setEnv("LocalAppData", "");
  EXPECT_EQ(dataFolder(), os::joinPath(os::tempDir(), "Brandmauer-Posten"));
}

}  // namespace
