// The program with a data folder that another program of the user has
// replaced with a link to a folder elsewhere: it serves as always, writes
// nothing there, and its log goes to standard error.
#include <fstream>

#include "tests/e2e/program.h"

namespace e2e {
namespace {

TEST(DataFolderTest, ALinkedDataFolderIsNeitherWrittenNorCut) {
  Machine m;
  m.state().setAdmin(true);
  const fs::path elsewhere = m.home() / "anderswo";
  fs::create_directories(elsewhere);
  const std::string victim(300000, 'v');  // larger than a log may grow
  {
    std::ofstream out(elsewhere / "log.txt", std::ios::binary);
    out << victim;
  }
  std::error_code ec;
  fs::create_directory_symlink(elsewhere, u8(m.dataFolder()), ec);
  if (ec || !fs::is_symlink(fs::symlink_status(u8(m.dataFolder())))) {
    GTEST_SKIP() << "no symbolic links on this system";
  }

  Instance run(m, {"-nobrowser"});
  Url url = openPage(run.urlLine());
  ASSERT_FALSE(url.token.empty());
  EXPECT_EQ(http(url.host, "GET", "/api/ping", url.token).status, 200);
  EXPECT_EQ(http(url.host, "POST", "/api/quit", url.token).status, 200);
  ASSERT_TRUE(run.exit(10s).has_value());

  std::ifstream in(elsewhere / "log.txt", std::ios::binary);
  EXPECT_TRUE(std::string(std::istreambuf_iterator<char>(in), {}) == victim)
      << "the log.txt that the link aimed at was changed";
  const std::string err = run.stderrText(5s);
  EXPECT_NE(err.find(" Start (elevated-Flag=false, Admin=true)\n"), std::string::npos) << err;
  EXPECT_NE(err.find(" Programm endet (0): Beenden-Knopf\n"), std::string::npos) << err;
}

// A LocalAppData that does not exist (yet) is not made: the program makes
// only its own folder in it, never a parent, and logs to standard error.
TEST(DataFolderTest, NoParentOfTheDataFolderIsMade) {
  Machine m;
  m.state().setAdmin(true);
  const fs::path missing = m.home() / "fehlt";
  m.bed().setEnv("LocalAppData", str(missing / "AppData" / "Local"));
  Instance run(m, {"-nobrowser"});
  Url url = openPage(run.urlLine());
  ASSERT_FALSE(url.token.empty());
  EXPECT_EQ(http(url.host, "POST", "/api/quit", url.token).status, 200);
  ASSERT_TRUE(run.exit(10s).has_value());
  EXPECT_FALSE(fs::exists(missing));
}

}  // namespace
}  // namespace e2e
