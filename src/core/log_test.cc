// The log file: where it lies, the size rule at start, the entry form.
#include "core/log.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "os/files.h"
#include "os/process.h"
#include "os/trusted_folders.h"
#include "tests/support/link_fixture.h"
#include "tests/support/temp_data_folder.h"

namespace core {

namespace {

namespace fs = std::filesystem;

class LogTest : public ::testing::Test {
 protected:
  fs::path logPath() const { return data.logPath(); }

  TempDataFolder data;
};

TEST_F(LogTest, EntriesAreAppendedWithDateAndTimeAndOneLineFeed) {
  TempDataFolder::openLog();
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
    TempDataFolder::openLog();
    logEntry("neu");
    size_t after = fs::file_size(logPath());
    if (size == 262144u) {
      EXPECT_GT(after, size) << "a file of exactly 256 KiB is kept";
    } else {
      EXPECT_LT(after, 100u) << "a larger file is begun anew";
    }
  }
}

// A planted link turns neither the size rule nor an entry onto another file:
// the log is refused, and its entries go to standard error.
TEST_F(LogTest, LinksInTheDataFolderAreRefused) {
  const std::string secret(1000, 's');
  struct Case {
    const char* what;
    std::function<fs::path()> plant;  // sets LocalAppData; returns the file aimed at
    bool needsSymbolicLinks;
  } cases[] = {
      {"log.txt is a hard link",
       [&] {
         fs::create_directories(logPath().parent_path());
         std::ofstream(data.root() / "fremd.txt", std::ios::binary) << secret;
         fs::create_hard_link(data.root() / "fremd.txt", logPath());
         return data.root() / "fremd.txt";
       },
       false},
      {"the data folder is a link to a folder with an oversized log.txt",
       [&] {
         os::setEnv("LocalAppData", (*link_fixture::root() / "appdata").string());
         return *link_fixture::root() / "outside" / "log.txt";
       },
       true},
      {"log.txt is a symbolic link",
       [&] {
         os::setEnv("LocalAppData", (*link_fixture::root() / "appdata2").string());
         return *link_fixture::root() / "outside" / "secret.txt";
       },
       true},
  };
  for (const auto& c : cases) {
    if (c.needsSymbolicLinks && !link_fixture::root()) continue;
    const fs::path target = c.plant();
    const std::string before = link_fixture::slurp(target);
    ::testing::internal::CaptureStderr();
    TempDataFolder::openLog();
    logEntry("Eintrag nach stderr");
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(link_fixture::slurp(target) == before)
        << c.what << ": the file aimed at was changed";
    EXPECT_NE(err.find("Eintrag nach stderr"), std::string::npos) << c.what;
    os::setEnv("LocalAppData", data.root().string());
    TempDataFolder::openLog();
  }
  if (const auto& links = link_fixture::root()) {
    EXPECT_TRUE(link_fixture::outsideUntouched(*links));
  }
}

TEST_F(LogTest, DataFolderFallsBackToTheTemporaryFolder) {
  if (os::runsElevated()) GTEST_SKIP() << "an elevated process takes the known folder";
  EXPECT_EQ(dataFolder(), os::joinPath(data.root().string(), "Brandmauer-Posten"));
  os::setEnv("LocalAppData", "");
  EXPECT_EQ(dataFolder(), os::joinPath(os::tempDir(), "Brandmauer-Posten"));
}

// The administrator copy's data folder comes from its own token, not from a
// variable that the user's programs can set (shown under Wine, where every
// process runs elevated).
TEST_F(LogTest, AnElevatedProcessIgnoresTheVariable) {
  if (!os::runsElevated()) GTEST_SKIP() << "only Windows (and Wine) runs elevated";
  const std::string folder = dataFolder();
  EXPECT_EQ(folder.find(data.root().string()), std::string::npos) << folder;
  os::setEnv("LocalAppData", "");
  EXPECT_EQ(dataFolder(), folder);  // no fallback to the temporary folder either
  const std::string tail = "\\AppData\\Local\\Brandmauer-Posten";
  ASSERT_GT(folder.size(), tail.size());
  EXPECT_EQ(folder.substr(folder.size() - tail.size()), tail);
}

}  // namespace

}  // namespace core
