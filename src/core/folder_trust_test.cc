/*
 * Checks how FolderTrust walks from the Windows folder down to a program and how it remembers
 * answers. A table plays the system and counts the questions per folder, so the tests can check
 * both the place returned and which folders were asked. The counts show that answers are reused,
 * that the walk stops at the first writable folder, and that remembering ends at the bound.
 */
#include "core/folder_trust.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace core {

namespace {

// Asks a table, and counts how often each folder was asked.
struct Folders {
  std::map<std::string, bool> writable;
  std::map<std::string, int> asked;

  // The callback holds a pointer to this table, which must therefore outlive the FolderTrust built
  // from it.
  FolderTrust::UsersMayWrite question() {
    return [this](const std::string& folder) {
      ++asked[folder];
      const auto it = writable.find(folder);
      // A folder missing from the table counts as not writable by users.
      return it == writable.end() ? false : it->second;
    };
  }
};

TEST(FolderTrustTest, EveryFolderFromTheWindowsFolderDown) {
  Folders f;
  f.writable = {{"c:\\windows\\temp", true},
                {"c:\\windows\\system32\\spool\\drivers\\color", true}};
  FolderTrust trust(f.question());
  const std::string win = "c:\\windows\\";
  const struct {
    const char* lowerPath;
    ProgramPlace place;
  } cases[] = {
      {"c:\\windows\\explorer.exe", ProgramPlace::windows},
      {"c:\\windows\\system32\\svchost.exe", ProgramPlace::windows},
      {"c:\\windows\\system32\\spool\\drivers\\color\\x.exe", ProgramPlace::userWritable},
      {"c:\\windows\\temp\\a\\b\\x.exe", ProgramPlace::userWritable},
      {"c:\\windows\\.\\temp\\x.exe", ProgramPlace::userWritable},
      {"c:\\windows\\system32\\..\\x.exe", ProgramPlace::userWritable},
      {"c:\\windows\\\\x.exe", ProgramPlace::userWritable},
      {"c:\\windowsapps\\x.exe", ProgramPlace::elsewhere},
      {"d:\\tools\\x.exe", ProgramPlace::elsewhere},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trust.placeOf(c.lowerPath, win), c.place) << c.lowerPath;
  }
  // Asked once each, and never below a folder users can write to.
  for (const auto& [folder, n] : f.asked) EXPECT_EQ(n, 1) << folder;
  // The walk ended at temp, the writable folder above it.
  EXPECT_EQ(f.asked.count("c:\\windows\\temp\\a"), 0u);
  // The trailing backslash of the Windows folder keeps "c:\windowsapps" from matching as a prefix.
  EXPECT_EQ(f.asked.count("c:\\windowsapps"), 0u);
}

TEST(FolderTrustTest, TheWindowsFolderItselfCounts) {
  Folders f;
  f.writable = {{"c:\\windows", true}};
  FolderTrust trust(f.question());
  EXPECT_EQ(trust.placeOf("c:\\windows\\system32\\x.exe", "c:\\windows\\"),
            ProgramPlace::userWritable);
  // Without a known Windows folder nothing can lie under it, whatever the table says.
  EXPECT_EQ(trust.placeOf("c:\\windows\\system32\\x.exe", ""), ProgramPlace::elsewhere);
}

// The remembered answers stay bounded: a folder beyond the bound is asked
// again, the ones before it are not.
TEST(FolderTrustTest, RemembersAtMostItsBound) {
  Folders f;
  FolderTrust trust(f.question());
  // The Windows folder takes one of the 4096 places, so f0 to f4094 fill the rest; f4095 and f4096
  // are answered but not kept.
  for (size_t i = 0; i <= FolderTrust::kMaxFolders; ++i) {
    trust.placeOf("c:\\windows\\f" + std::to_string(i) + "\\x.exe", "c:\\windows\\");
  }
  const std::string first = "c:\\windows\\f0\\x.exe";
  const std::string beyond =
      "c:\\windows\\f" + std::to_string(FolderTrust::kMaxFolders) + "\\x.exe";
  trust.placeOf(first, "c:\\windows\\");
  trust.placeOf(beyond, "c:\\windows\\");
  EXPECT_EQ(f.asked["c:\\windows\\f0"], 1);
  EXPECT_EQ(f.asked["c:\\windows"], 1);
  // Asked once in the loop and once more just now, because its answer was not kept.
  EXPECT_EQ(f.asked["c:\\windows\\f" + std::to_string(FolderTrust::kMaxFolders)], 2);
}

}  // namespace

}  // namespace core
