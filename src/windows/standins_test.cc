// The simulator's stand-ins are only worth their name if they refuse every
// command line the real programs would read differently: each deviation must
// fail loudly, or the adapter tests above them prove nothing.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/utf16.h"
#include "os/files.h"
#include "tests/support/sim_fixture.h"
#include "windows/elevation.h"
#include "windows/netsh.h"
#include "windows/powershell.h"
#include "windows/run_child.h"
#include "windows/scripts.h"

namespace windows {
namespace {

class StandInsTest : public SimTest {
 protected:
  void expectRefused(const std::string& program, const std::vector<std::string>& args,
                     const std::string& why) {
    auto r = runChild(program, args, ChildOptions{});
    ASSERT_TRUE(r.ok()) << why << ": " << r.message();
    EXPECT_EQ(r.value().exit.code, 99) << why;
    EXPECT_TRUE(r.value().err.starts_with("sim: ")) << why << ": " << r.value().err;
    EXPECT_NE(r.value().err.find(why), std::string::npos) << r.value().err;
  }
};

std::string utf16le(std::string_view utf8) {
  std::string out;
  for (char16_t u : utf8ToUtf16(utf8)) out += {char(u & 0xFF), char(u >> 8)};
  return out;
}

TEST_F(StandInsTest, PowerShellRefusesAnyOtherCommandLine) {
  const std::string ps = bed().standIn("powershell.exe");
  const std::string good = encodeCommand(kAdminScript);
  const std::string prelude(kPrelude);
  const auto encoded = [](const std::string& b64) {
    return std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy",
                                    "Bypass",     "-EncodedCommand", b64};
  };
  const std::string relaunch = relaunchScript("C:\\a.exe");
  const std::string relaunchHead = relaunch.substr(0, relaunch.find("C:\\"));
  const std::string relaunchTail = "-Verb RunAs -ErrorAction Stop } catch { exit 1 }\n";
  std::string foreign = good;
  foreign[0] = '-';  // the URL alphabet's 62
  struct Case {
    std::vector<std::string> args;
    std::string why;  // part of the stand-in's message
  } cases[] = {
      {{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", good}, "6 arguments"},
      {{"-NonInteractive", "-NoProfile", "-ExecutionPolicy", "Bypass", "-EncodedCommand", good},
       "argument 1"},
      {encoded(good.substr(0, 8) + "\n" + good.substr(8)), "Base64"},
      {encoded(foreign), "Base64"},
      {encoded(base64(utf16le(prelude) + "x")), "odd number"},
      {encoded(base64("\xFF\xFE" + utf16le(prelude + std::string(kAdminScript)))),
       "byte-order mark"},
      {encoded(base64(utf16le(kAdminScript))), "prelude"},
      {psArgs("Get-Process"), "unknown script"},
      {psArgs(relaunchHead + "C:\\Jo's.ex[e]' -ArgumentList '-elevated' " + relaunchTail),
       "relaunch"},
      {psArgs(relaunchHead + "C:\\Tools [x64]\\a.ex[e]' -ArgumentList '-elevated' " + relaunchTail),
       "wildcard pattern"},
  };
  for (const Case& c : cases) expectRefused(ps, c.args, c.why);
  EXPECT_TRUE(state().calls("powershell").empty());
}

TEST_F(StandInsTest, PowerShellRefusesAMalformedCostModel) {
  const std::string ps = bed().standIn("powershell.exe");
  for (const char* costs : {R"({"start_ms":-1})", R"({"per_rule_ms":"20"})",
                            R"({"per_rule_ms":0.5})", R"({"rules":1000})", "[]"}) {
    state().write("costs.json", costs);
    expectRefused(ps, psArgs(std::string(kRulesScript)), "costs.json");
  }
}

// The simulator's own promise, which the end-to-end tests build on: the copy
// that the elevation prompt starts runs as an administrator, whatever the
// state says of the user.
TEST_F(StandInsTest, PowerShellAnswersTheElevatedCopyAsAnAdministrator) {
  EXPECT_FALSE(isAdmin());
  bed().setEnv("BMP_SIM_ELEVATED", "1");
  EXPECT_TRUE(isAdmin());
}

TEST_F(StandInsTest, NetshAndRundll32RefuseAnyOtherArguments) {
  const std::string name = "TQ-Brandmauerposten - a.exe (01234567)";
  std::vector<std::string> extra = showRuleArgs(name);
  extra.push_back("verbose");
  std::vector<std::string> inbound = addRuleArgs(name, "C:\\a.exe");
  inbound[5] = "dir=in";
  std::vector<std::string> undescribed = addRuleArgs(name, "C:\\a.exe");
  undescribed.pop_back();
  for (const auto& args : {extra, inbound, undescribed}) {
    expectRefused(netshPath(), args, "unexpected arguments");
  }
  expectRefused(bed().standIn("rundll32.exe"), {"url.dll,OpenURL", "http://x/"},
                "unexpected arguments");
  EXPECT_TRUE(state().rules().empty());
}

// The demo names the system folder "C:\Windows", a path relative to the
// program's folder that names nothing from inside the system folder. A
// stand-in that starts a program starts it where the stand-in runs.
class RelativeSystemRootTest : public StandInsTest {
 protected:
  void SetUp() override {
    StandInsTest::SetUp();
    if (os::pathSeparator() == '\\') GTEST_SKIP() << "Windows reports its system folder";
    namespace fs = std::filesystem;
    const fs::path machine = fsPath(state().file("maschine"));
    fs::create_directories(machine);
    const std::u8string root =
        fs::relative(fs::absolute(fsPath(bed().layout().systemRoot)), machine).u8string();
    bed().setEnv("SystemRoot", std::string(root.begin(), root.end()));
    cwd_ = fs::current_path();
    fs::current_path(machine);
  }
  void TearDown() override {
    if (!cwd_.empty()) std::filesystem::current_path(cwd_);
    StandInsTest::TearDown();
  }

  // The start `nth` (from 0) of the stand-in `fileName` happened in the system folder.
  void expectStartedInTheSystemFolder(const std::string& fileName, size_t nth) {
    ASSERT_TRUE(eventually([&] { return state().launches(fileName).size() > nth; }))
        << fileName << " never started";
    std::error_code ec;
    EXPECT_TRUE(std::filesystem::equivalent(fsPath(state().launches(fileName)[nth].folder),
                                            fsPath(bed().systemFolder()), ec))
        << state().launches(fileName)[nth].folder;
  }

 private:
  std::filesystem::path cwd_;
};

TEST_F(RelativeSystemRootTest, TheBrowserStartsChromium) {
  // Any program stands for Chromium: netsh records its start, then refuses.
  bed().setEnv("BMP_SIM_CHROMIUM", bed().standIn("netsh.exe"));
  auto r = runChild(bed().standIn("msedge.exe"), {"--app=http://127.0.0.1:1/"}, ChildOptions{});
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r.value().err, "");
  expectStartedInTheSystemFolder("netsh.exe", 0);
}

TEST_F(RelativeSystemRootTest, TheBrowserStartsItsCopy) {
  state().setBrowserRelaunches();
  const std::string profile = state().file("profil");
  ASSERT_TRUE(os::makeDirs(profile).ok());
  auto r = runChild(bed().standIn("msedge.exe"), {"--user-data-dir=" + profile}, ChildOptions{});
  ASSERT_TRUE(r.ok()) << r.message();
  EXPECT_EQ(r.value().err, "");
  expectStartedInTheSystemFolder("msedge.exe", 1);
  state().closeWindow();
}

TEST_F(RelativeSystemRootTest, PowerShellStartsTheElevatedCopy) {
  const std::string program = state().file("Brandmauer-Posten.exe");
  std::filesystem::copy_file(fsPath(bed().standIn("msedge.exe")), fsPath(program));
  state().setElevation(true);
  auto s = relaunchProgram(program, std::chrono::seconds(10));
  ASSERT_TRUE(s.ok()) << s.message();
  expectStartedInTheSystemFolder("powershell.exe", 1);  // the relay
  expectStartedInTheSystemFolder("Brandmauer-Posten.exe", 0);
  EXPECT_EQ(state().read("elevated.stderr"), "");
  state().closeWindow();
}

}  // namespace
}  // namespace windows
