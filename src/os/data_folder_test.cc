// The data folder: its files round trip, and no link planted by another
// program turns a write, a cut, a rename or a read onto a file elsewhere.
#include "os/data_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>

#include "os/crypto.h"
#include "tests/support/link_fixture.h"
#include "tests/support/wine.h"

namespace {

namespace fs = std::filesystem;
using link_fixture::slurp;

// Runs os::DataFolder against real directories and checks the outcome mostly through
// std::filesystem and slurp, so that the class does not vouch for itself. The fixture gives a test
// a temporary root of its own and closes the folder before that root is removed. The tests of bad
// names, hard links and symbolic links loop over one table, kOperations, whose rows reduce an
// operation to a Status, and then look at what lies outside the folder. The last tests turn to
// opening itself, by kind: user, machine and machine read.
class DataFolderTest : public ::testing::Test {
 protected:
  // The random number in the name keeps test processes that run at the same time out of each
  // other's root.
  void SetUp() override {
    uint64_t unique = 0;
    ASSERT_TRUE(os::randomBytes(reinterpret_cast<uint8_t*>(&unique), sizeof unique).ok());
    root = fs::temp_directory_path() / ("bmp-data-" + std::to_string(unique));
    fs::create_directories(root);
  }
  void TearDown() override {
    folder.reset();  // Windows keeps an open folder from being removed
    std::error_code ec;
    // With an error code the removal does not throw, so a leftover file cannot end the test run
    // from TearDown.
    fs::remove_all(root, ec);
  }

  // ASSERT_TRUE needs a function that returns void, so a failure is recorded with EXPECT_TRUE and
  // handed on as null. Callers must assert the pointer before they use it.
  std::unique_ptr<os::DataFolder> openFolder(const fs::path& path) {
    auto f = os::DataFolder::open(path.string());
    EXPECT_TRUE(f.ok()) << f.message();
    return f.ok() ? std::move(f.value()) : nullptr;
  }

  // Sorted, because directory_iterator promises no order and the tests compare whole lists.
  std::vector<std::string> names(const fs::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path root;
  std::unique_ptr<os::DataFolder> folder;
};

// One operation on the file `name` of the folder; ok() when it went through.
struct Operation {
  const char* what;
  std::function<Status(os::DataFolder&, const std::string& name)> run;
};

// Bad names, hard links and symbolic links are tried on these rows, so a new operation of the
// folder that takes a name belongs here too.
const Operation kOperations[] = {
    {"openAppend",
     [](os::DataFolder& f, const std::string& name) -> Status {
       auto file = f.openAppend(name, 100);  // the target is larger: would be cut
       if (!file.ok()) return file.error();
       file.value()->write("geschrieben\n");
       return {};
     }},
    {"read",
     [](os::DataFolder& f, const std::string& name) -> Status {
       auto r = f.read(name, 1 << 20);
       if (!r.ok()) return r.error();
       return {};
     }},
    {"replace", [](os::DataFolder& f, const std::string& name) { return f.replace(name, "[]"); }},
    {"hold",
     [](os::DataFolder& f, const std::string& name) -> Status {
       // The hold ends when this function returns, so it does not block the next operation on the
       // same name.
       auto held = f.hold(name);
       if (!held.ok()) return held.error();
       return {};
     }},
    {"rename from",
     [](os::DataFolder& f, const std::string& name) { return f.rename(name, "umbenannt"); }},
    {"rename onto",
     [](os::DataFolder& f, const std::string& name) {
       // The source has to exist first, or the rename would fail for want of it and not because of
       // `name`. When the rename is refused, "quelle" stays behind and the caller has to remove
       // it.
       Status st = f.replace("quelle", "neu");
       return st.ok() ? f.rename("quelle", name) : st;
     }},
};

TEST_F(DataFolderTest, FilesRoundTrip) {
  folder = openFolder(root / "Brandmauer-Posten");
  ASSERT_TRUE(folder);
  const fs::path dir = root / "Brandmauer-Posten";
  EXPECT_TRUE(fs::is_directory(dir)) << "the folder is made when missing";

  auto log = folder->openAppend("log.txt", 1000);
  ASSERT_TRUE(log.ok()) << log.message();
  EXPECT_TRUE(log.value()->write("eins\n"));
  EXPECT_TRUE(log.value()->write("zwei\n"));
  EXPECT_EQ(slurp(dir / "log.txt"), "eins\nzwei\n");

  // A missing file is a success with an empty optional, not an error.
  auto missing = folder->read("verlauf.json", 100);
  ASSERT_TRUE(missing.ok()) << missing.message();
  EXPECT_FALSE(missing.value().has_value());

  // The first round makes the file, the second replaces one that is there.
  for (std::string content : {"[1]", "[2,3]"}) {
    ASSERT_TRUE(folder->replace("verlauf.json", content).ok());
    auto back = folder->read("verlauf.json", 100);
    ASSERT_TRUE(back.ok() && back.value()) << back.message();
    EXPECT_EQ(*back.value(), content);
  }
  EXPECT_EQ(names(dir), (std::vector<std::string>{"log.txt", "verlauf.json"}))
      << "no temporary file is left behind";

  ASSERT_TRUE(folder->rename("verlauf.json", "verlauf.json.defekt").ok());
  EXPECT_EQ(names(dir), (std::vector<std::string>{"log.txt", "verlauf.json.defekt"}));
  EXPECT_EQ(slurp(dir / "verlauf.json.defekt"), "[2,3]");

  // Of a file larger than asked for, one byte more than asked for: the
  // caller sees that it is too large, and reads no further.
  auto tooLarge = folder->read("log.txt", 9);
  // log.txt holds "eins\nzwei\n", 5 + 5 = 10 bytes; with a limit of 9 the read returns 9 + 1 = 10.
  ASSERT_TRUE(tooLarge.ok() && tooLarge.value()) << tooLarge.message();
  EXPECT_EQ(tooLarge.value()->size(), 10u);
}

// One holder at a time, whoever opened the folder, until the hold ends.
TEST_F(DataFolderTest, AFileIsHeldByOneHolderAtATime) {
  folder = openFolder(root);
  ASSERT_TRUE(folder);
  // A second object on the same directory shows that the hold belongs to the file and not to the
  // object that took it.
  auto other = openFolder(root);
  ASSERT_TRUE(other);
  {
    auto first = folder->hold("verlauf.lock");
    ASSERT_TRUE(first.ok()) << first.message();
    EXPECT_TRUE(fs::exists(root / "verlauf.lock"));
    EXPECT_FALSE(folder->hold("verlauf.lock").ok());
    EXPECT_FALSE(other->hold("verlauf.lock").ok());
  }
  auto again = other->hold("verlauf.lock");
  EXPECT_TRUE(again.ok()) << again.message();
}

TEST_F(DataFolderTest, OversizedFileIsCutNotReplaced) {
  folder = openFolder(root);
  ASSERT_TRUE(folder);
  struct Case {
    size_t size;
    // The limit is 100. A file of 100 bytes is not over it and grows to 101; one of 101 is emptied
    // on opening, and the write leaves 1.
    size_t after;  // after one more write of one byte
  } cases[] = {{100, 101}, {101, 1}};
  for (const auto& c : cases) {
    std::ofstream(root / "log.txt", std::ios::binary) << std::string(c.size, 'x');
    {
      // The inner block closes the file before its size is taken.
      auto file = folder->openAppend("log.txt", 100);
      ASSERT_TRUE(file.ok()) << file.message();
      file.value()->write("y");
    }
    EXPECT_EQ(fs::file_size(root / "log.txt"), c.after) << c.size;
  }
}

TEST_F(DataFolderTest, WritesLandAtTheEndWhoeverElseAppends) {
  folder = openFolder(root);
  ASSERT_TRUE(folder);
  auto file = folder->openAppend("log.txt", 100);
  ASSERT_TRUE(file.ok()) << file.message();
  file.value()->write("erste\n");
  // This moves the end from byte 6 to byte 13 behind the open file's back. A write at a remembered
  // offset of 6 would overwrite "andere\n".
  std::ofstream(root / "log.txt", std::ios::binary | std::ios::app) << "andere\n";
  file.value()->write("zweite\n");
  EXPECT_EQ(slurp(root / "log.txt"), "erste\nandere\nzweite\n");
}

TEST_F(DataFolderTest, BadNamesAreRefused) {
  folder = openFolder(root / "Brandmauer-Posten");
  ASSERT_TRUE(folder);
  // The last name is built with its length of 3, since a plain literal would end at the zero byte
  // and pass as "a".
  for (const std::string& name : std::vector<std::string>{
           "", ".", "..", "../log.txt", "a/b", "a\\b", "log.txt:strom", std::string("a\0b", 3)}) {
    for (const auto& op : kOperations) {
      EXPECT_FALSE(op.run(*folder, name).ok()) << op.what << " \"" << name << "\"";
    }
  }
  // "../log.txt" would have landed here, next to the folder.
  EXPECT_EQ(names(root), std::vector<std::string>{"Brandmauer-Posten"});
}

TEST_F(DataFolderTest, HardLinkedFilesAreRefused) {
  const fs::path dir = root / "Brandmauer-Posten";
  folder = openFolder(dir);
  ASSERT_TRUE(folder);
  // 1000 bytes are more than the 100 that openAppend is given, so a cut made before the link check
  // would show in the content.
  const std::string secret(1000, 's');
  for (const auto& op : kOperations) {
    std::ofstream(root / "fremd.txt", std::ios::binary) << secret;
    std::error_code ec;
    fs::create_hard_link(root / "fremd.txt", dir / "log.txt", ec);
    ASSERT_FALSE(ec) << ec.message();
    Status st = op.run(*folder, "log.txt");
    EXPECT_FALSE(st.ok()) << op.what;
    // The text proves that the link was the reason, not some other failure. On Windows the count
    // comes from the opened handle; replace and "rename onto" look at the target just before
    // renaming.
    EXPECT_NE(st.message().find("harte Verknüpfung"), std::string::npos) << st.message();
    EXPECT_TRUE(slurp(root / "fremd.txt") == secret) << op.what << ": the other file changed";
    EXPECT_TRUE(slurp(dir / "log.txt") == secret) << op.what << ": the link did not stay";
    // The name must be free again, or create_hard_link fails in the next round. "quelle" exists
    // only after "rename onto"; removing a missing file is no error.
    fs::remove(dir / "log.txt");
    fs::remove(dir / "quelle");
  }
}

TEST_F(DataFolderTest, SymbolicLinksAreNeverFollowed) {
  const auto& links = link_fixture::root();
  if (!links) GTEST_SKIP() << "no symbolic links on this system";
  folder = openFolder(*links / "files");
  ASSERT_TRUE(folder);
  for (const std::string name : {"log.txt", "verlauf.json"}) {
    for (const auto& op : kOperations) {
      Status st = op.run(*folder, name);
      EXPECT_FALSE(st.ok()) << op.what << " " << name;
      EXPECT_TRUE(link_fixture::outsideUntouched(*links)) << op.what << " " << name;
      // fs::exists follows links, so this holds only while the link is in place and its target is
      // still there.
      EXPECT_TRUE(fs::exists(*links / "files" / name)) << op.what << " " << name;
    }
  }
  std::error_code ec;
  // This folder belongs to the link fixture and not to `root`, so TearDown does not clear what
  // "rename onto" left.
  fs::remove(*links / "files" / "quelle", ec);
}

TEST_F(DataFolderTest, NoParentIsMade) {
  using Kind = os::DataFolder::Kind;
  for (Kind kind : {Kind::kUser, Kind::kMachine, Kind::kMachineRead}) {
    // On Windows kMachine already fails at making the folder; the other two kinds fail when the
    // parent is opened to learn its final path.
    auto f = os::DataFolder::open((root / "fehlt" / "Brandmauer-Posten").string(), kind);
    EXPECT_FALSE(f.ok());
    EXPECT_FALSE(fs::exists(root / "fehlt"));
  }
}

TEST_F(DataFolderTest, AMachineFolderIsMadeByTheWriterOnly) {
  using Kind = os::DataFolder::Kind;
  const fs::path path = root / "Brandmauer-Posten";
  // The reading kind makes nothing, so a missing folder is an error for it.
  EXPECT_FALSE(os::DataFolder::open(path.string(), Kind::kMachineRead).ok());
  EXPECT_FALSE(fs::exists(path));

  // What the writer made, it takes again, and the reader takes it too.
  auto writer = os::DataFolder::open(path.string(), Kind::kMachine);
  if (underWine()) {
    EXPECT_FALSE(writer.ok());  // the folder Wine reports is the Wine user's
    GTEST_SKIP() << "Wine keeps no security descriptor of a folder";
  }
  ASSERT_TRUE(writer.ok()) << writer.message();
  ASSERT_TRUE(writer.value()->replace("verlauf.json", "{}").ok());
  // Closes the writer's folder, so that the next open starts from what is on disk.
  writer.value().reset();
  auto again = os::DataFolder::open(path.string(), Kind::kMachine);
  ASSERT_TRUE(again.ok()) << again.message();
  again.value().reset();
  auto reader = os::DataFolder::open(path.string(), Kind::kMachineRead);
  ASSERT_TRUE(reader.ok()) << reader.message();
  auto text = reader.value()->read("verlauf.json", 100);
  ASSERT_TRUE(text.ok()) << text.message();
  EXPECT_EQ(text.value(), std::optional<std::string>("{}"));
}

TEST_F(DataFolderTest, AFolderThatIsALinkIsRefused) {
  const auto& links = link_fixture::root();
  if (!links) GTEST_SKIP() << "no symbolic links on this system";
  using Kind = os::DataFolder::Kind;
  for (Kind kind : {Kind::kUser, Kind::kMachine, Kind::kMachineRead}) {
    auto f = os::DataFolder::open((*links / "folder-link").string(), kind);
    EXPECT_FALSE(f.ok());
    // The link exists already, so making the folder changes nothing; the refusal comes from
    // checking what was opened, and its message names the path.
    EXPECT_NE(f.message().find("folder-link"), std::string::npos) << f.message();
    EXPECT_TRUE(link_fixture::outsideUntouched(*links));
  }
}

}  // namespace
