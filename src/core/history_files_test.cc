#include "core/history_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "os/data_folder.h"
#include "tests/support/held_file.h"
#include "tests/support/temp_folder.h"

namespace core {
namespace {

namespace fs = std::filesystem;

using HistoryFilesTest = TempFolderTest;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

App app(const std::string& path) {
  App a;
  a.Key = path;
  a.Path = path;
  a.Name = path.substr(path.find_last_of('\\') + 1);
  a.Conns.push_back(Conn{"8.8.8.8", "", 443});
  return a;
}

// Another program of the user opens verlauf.json for reading and shares it
// only for deletion. The store's read fails; the file must come through
// whole: not set aside as damaged, not written over by this run.
TEST_F(HistoryFilesTest, AHistoryFileHeldByAnotherProgramIsKeptAsItIs) {
  std::vector<std::string> log;
  const auto open = [&] {
    auto folder = os::DataFolder::open(root.string());
    EXPECT_TRUE(folder.ok()) << folder.message();
    return std::make_unique<FolderStoreFiles>(std::move(folder.value()));
  };
  const auto options = [&log](StoreFiles* files) {
    HistoryStore::Options o;
    o.files = files;
    o.log = [&log](std::string_view m) { log.emplace_back(m); };
    return o;
  };
  {
    auto files = open();
    HistoryStore first(options(files.get()));
    first.finishScan(first.beginScan(), {app("c:\\a.exe")});
    first.flush();
  }
  const std::string before = slurp(root / "verlauf.json");
  ASSERT_TRUE(decodeHistory(before).ok()) << before;
  ASSERT_TRUE(log.empty()) << log[0];

  auto files = open();
  HeldFile held(root / "verlauf.json");
  if (!held.held()) GTEST_SKIP() << "only Windows lets a reader keep others from reading";
  HistoryStore store(options(files.get()));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("Verlauf nicht lesbar (", 0), 0u) << log[0];
  EXPECT_TRUE(log[0].ends_with("der Verlauf bleibt in diesem Lauf nur im Speicher")) << log[0];
  EXPECT_TRUE(store.snapshot().apps.empty());

  held.release();  // a write would find the file free now
  store.finishScan(store.beginScan(), {app("c:\\b.exe")});
  store.flush();
  EXPECT_EQ(store.snapshot().apps.size(), 1u) << "the run keeps its history in memory";
  EXPECT_EQ(slurp(root / "verlauf.json"), before);
  EXPECT_FALSE(fs::exists(root / "verlauf.json.defekt"));
  EXPECT_EQ(log.size(), 1u);
}

}  // namespace
}  // namespace core
