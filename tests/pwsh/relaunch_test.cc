// The relaunch script through the engine: the simulator's Start-Process
// records what the real cmdlet would start, resolving -FilePath as the cmdlet
// does (a command lookup that reads a path as a wildcard pattern).
#include "tests/pwsh/engine.h"

namespace pwsh {
namespace {

namespace bj = boost::json;

// Declined prompts: each start records the executable's own path and goes on
// read-only.
TEST(RelaunchTest, FilePathIsTheExecutableByteForByte) {
  const std::vector<std::string> folders = {
      "J\xC3\xBCrgen's Tools",
      "\xE2\x80\x98Zitat\xE2\x80\x99 \xE2\x80\x9Aunten\xE2\x80\x9B",
      "Tools [x64]",
      "[",
      "]",
      "a`b $x;y",
      "a[b]",  // beside a folder "ab" holding another program
  };
  for (const std::string& folder : folders) {
    SCOPED_TRACE(folder);
    EngineMachine m;
    m.state().setAdmin(false);
    m.state().setElevation(false);
    m.placeProgram("ab");
    m.placeProgram(folder);
    { Served s(m); }
    const auto starts = m.starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].at("FilePath").as_string(), m.program());
    EXPECT_EQ(bj::serialize(starts[0].at("ArgumentList")), R"(["-elevated"])");
    EXPECT_EQ(starts[0].at("Verb").as_string(), "RunAs");
    EXPECT_TRUE(fs::is_directory(u8(std::string(starts[0].at("WorkingDirectory").as_string()))));
    EXPECT_NE(m.log().find(" Start (elevated-Flag=false, Admin=false)\n"), std::string::npos)
        << m.log();
  }
}

TEST(RelaunchTest, AcceptedPromptStartsTheCopy) {
  EngineMachine m;
  m.state().setAdmin(false);
  m.state().setElevation(true);
  m.placeProgram("Tools [x64]");
  Instance first(m, {"-nobrowser"});
  auto end = first.exit(120s);
  ASSERT_TRUE(end.has_value()) << "the first process did not hand over";
  EXPECT_EQ(end->code, 0);
  Url url;
  ASSERT_TRUE(
      eventually([&] { return !(url = openPage(m.state().elevatedStdout())).token.empty(); }, 120s))
      << m.state().elevatedStdout() << m.state().read("elevated.stderr");
  EXPECT_EQ(http(url.host, "GET", "/api/quit", url.token).status, 200);
  const auto starts = m.starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].at("FilePath").as_string(), m.program());
  EXPECT_NE(m.log().find(" Start (elevated-Flag=true, Admin=true)\n"), std::string::npos);
}

}  // namespace
}  // namespace pwsh
