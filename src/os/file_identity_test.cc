#include "os/file_identity.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "os/crypto.h"

namespace {

namespace fs = std::filesystem;

// One file by two names (a hard link, and where the system lets a test make
// one, a symbolic link to its folder), another file of the same content, a
// folder and a name of nothing.
TEST(SameFile, TellsOneFileByTwoNamesFromTwoFiles) {
  uint64_t unique = 0;
  ASSERT_TRUE(os::randomBytes(reinterpret_cast<uint8_t*>(&unique), sizeof unique).ok());
  const fs::path dir = fs::temp_directory_path() / ("bmp-same-" + std::to_string(unique));
  fs::remove_all(dir);
  fs::create_directories(dir / "1.2");
  std::ofstream(dir / "1.2" / "app.exe") << "MZ";
  std::ofstream(dir / "copy.exe") << "MZ";
  fs::create_hard_link(dir / "1.2" / "app.exe", dir / "hard.exe");
  const std::string file = (dir / "1.2" / "app.exe").string();
  EXPECT_TRUE(os::sameFile(file, file));
  EXPECT_TRUE(os::sameFile((dir / "hard.exe").string(), file));
  EXPECT_FALSE(os::sameFile((dir / "copy.exe").string(), file));
  EXPECT_FALSE(os::sameFile((dir / "1.2").string(), (dir / "1.2").string()));
  EXPECT_FALSE(os::sameFile((dir / "none.exe").string(), file));
  EXPECT_FALSE(os::sameFile(file, (dir / "none.exe").string()));
#ifndef _WIN32
  fs::create_directory_symlink(dir / "1.2", dir / "current");
  EXPECT_TRUE(os::sameFile((dir / "current" / "app.exe").string(), file));
#else
  // A share is never opened, whatever it holds.
  EXPECT_FALSE(os::sameFile("\\\\server\\share\\app.exe", "\\\\server\\share\\app.exe"));
#endif
  fs::remove_all(dir);
}

}  // namespace
