// The history end to end: it outlives the program in the machine's
// ProgramData folder, the first run only sets the baseline, lifting every
// block leaves the rules of others alone, a linked verlauf.json is neither
// read nor written, a history folder the user's programs could have written
// is set aside and made anew, and the copy without administrator rights only
// reads.
#include <boost/json.hpp>
#include <fstream>
#include <functional>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "core/rule_naming.h"
#include "tests/e2e/program.h"
#include "tests/support/wine.h"

namespace e2e {
namespace {

namespace json = boost::json;

const std::string kMail = "C:\\Programme\\Post\\Post.exe";
const std::string kSync = "C:\\Programme\\Abgleich\\Abgleich.exe";
const std::string kNew = "C:\\Programme\\Neu\\Neu.exe";

sim::FirewallRule rule(const std::string& name, const std::string& program) {
  sim::FirewallRule r;
  r.name = name;
  r.program = program;
  return r;
}

core::rawConn row(const std::string& path, const std::string& remote) {
  core::rawConn r;
  r.PID = processIdOf(path);
  r.Name = std::string(1, 'p');  // not from a literal: GCC misjudges that copy for mingw
  r.Path = path;
  r.Remote = remote;
  r.Port = 443;
  return r;
}

// One run of the program: started, scanned once, asked what it knows, ended
// through the quit button.
class Session {
 public:
  explicit Session(const Machine& m) : instance_(m, {"-nobrowser"}) {
    url_ = openPage(instance_.urlLine());
  }
  ~Session() { (void)quit(); }

  Reply get(const std::string& target) { return http(url_.host, "GET", target, url_.token); }
  Reply post(const std::string& target) { return http(url_.host, "POST", target, url_.token); }

  // The history's entries by path.
  std::map<std::string, json::object> history() {
    Reply r = get("/api/history");
    EXPECT_EQ(r.status, 200) << r.body;
    std::map<std::string, json::object> byPath;
    const json::value reply = json::parse(r.body);
    for (const json::value& app : reply.at("apps").as_array()) {
      byPath[json::value_to<std::string>(app.at("path"))] = app.as_object();
    }
    return byPath;
  }

  bool quit() {
    if (ended_) return true;
    ended_ = true;
    (void)post("/api/quit");
    return instance_.exit(20s).has_value();
  }

  bool started() const { return !url_.token.empty(); }

 private:
  Instance instance_;
  Url url_;
  bool ended_ = false;
};

const char kNoHistoryUnderWine[] =
    "Wine keeps no security descriptor of a folder, so the history folder is refused there "
    "(AHistoryFolderOthersMayWriteIsNotUsed) and nothing outlives a run";

TEST(HistoryTest, SurvivesARestartAndCountsOnlyLaterProgramsAsNew) {
  if (underWine()) GTEST_SKIP() << kNoHistoryUnderWine;
  Machine m;
  m.state().setAdmin(true);
  m.state().setConnections(
      std::vector<core::rawConn>{row(kMail, "203.0.113.5"), row(kSync, "198.51.100.7")});
  {
    Session first(m);
    ASSERT_TRUE(first.started());
    ASSERT_EQ(first.get("/api/scan").status, 200);
    auto apps = first.history();
    ASSERT_EQ(apps.size(), 2u);
    for (const auto& [path, app] : apps) {
      EXPECT_FALSE(app.at("new").as_bool()) << path << ": the first scan is the baseline";
      EXPECT_TRUE(app.at("online").as_bool()) << path;
    }
    ASSERT_TRUE(first.quit());
  }
  ASSERT_TRUE(fs::exists(u8(m.historyFolder()) / "verlauf.json"));
  EXPECT_FALSE(fs::exists(u8(m.dataFolder()) / "verlauf.json"));

  m.state().setConnections(
      std::vector<core::rawConn>{row(kSync, "198.51.100.7"), row(kNew, "192.0.2.44")});
  Session second(m);
  ASSERT_TRUE(second.started());
  auto before = second.history();  // read back before any scan of this run
  ASSERT_EQ(before.size(), 2u);
  EXPECT_FALSE(before[kMail].at("online").as_bool());

  ASSERT_EQ(second.get("/api/scan").status, 200);
  auto apps = second.history();
  ASSERT_EQ(apps.size(), 3u);
  EXPECT_EQ(apps[kMail].at("scans").as_int64(), 1);
  EXPECT_FALSE(apps[kMail].at("online").as_bool());
  EXPECT_EQ(apps[kMail].at("hosts").as_array().size(), 1u);
  EXPECT_EQ(apps[kMail].at("hosts").as_array()[0].as_string(), "203.0.113.5");
  EXPECT_EQ(apps[kSync].at("scans").as_int64(), 2);
  EXPECT_EQ(apps[kSync].at("firstSeen"), before[kSync].at("firstSeen"));
  EXPECT_TRUE(apps[kSync].at("online").as_bool());
  EXPECT_FALSE(apps[kSync].at("new").as_bool());
  EXPECT_TRUE(apps[kNew].at("new").as_bool());
  EXPECT_TRUE(apps[kNew].at("online").as_bool());
}

TEST(HistoryTest, UnblockAllLiftsTheToolsRulesAndNoOther) {
  Machine m;
  m.state().setAdmin(true);
  const sim::FirewallRule foreign = rule("Fremde Sperre", kMail);
  const sim::FirewallRule lookalike = rule("Kopie " + core::ruleName(kSync), kSync);
  m.state().setRules(
      {rule(core::ruleName(kMail), kMail), foreign, rule(core::ruleName(kSync), kSync), lookalike});
  Session run(m);
  ASSERT_TRUE(run.started());

  if (!questionsCanBeAsked()) {
    const Reply lift = run.post("/api/unblock-all");
    expectLiftRefusedWithoutWindow(lift, m.log(), "alle 2 Sperren");
    EXPECT_EQ(m.state().rules().size(), 4u);
    return;
  }
  Reply lifted = run.post("/api/unblock-all");
  EXPECT_EQ(lifted.status, 200);
  EXPECT_EQ(lifted.body, "{\"ok\":\"2 Sperren aufgehoben\"}\n");
  std::vector<std::string> left;
  for (const auto& rule : m.state().rules()) left.push_back(rule.name);
  EXPECT_EQ(left, (std::vector<std::string>{foreign.name, lookalike.name}));

  const std::string log = m.log();
  EXPECT_NE(log.find(" Sperre aufheben: " + core::ruleName(kMail) + "\n"), std::string::npos)
      << log;
  EXPECT_NE(log.find(" Sperre aufheben: " + core::ruleName(kSync) + "\n"), std::string::npos)
      << log;

  // Nothing of the tool's is left to lift.
  EXPECT_EQ(run.post("/api/unblock-all").body, "{\"ok\":\"0 Sperren aufgehoben\"}\n");
  EXPECT_EQ(m.state().rules().size(), 2u);
}

// A history of the kind the user's own programs could write: it was never
// protected, so none of it is taken in.
const std::string kForged =
    "{\"version\":1,\"lastScan\":5,\"apps\":[{\"key\":\"c:\\\\programme\\\\post\\\\post.exe\","
    "\"name\":\"Post.exe\",\"path\":\"C:\\\\Programme\\\\Post\\\\Post.exe\",\"company\":\"\","
    "\"desc\":\"\",\"system\":false,\"firstSeen\":\"2020-01-01T00:00:00Z\","
    "\"lastSeen\":\"2020-01-01T00:00:00Z\",\"scans\":5,\"lastScan\":5,\"baseline\":true,"
    "\"hosts\":[]}]}";

TEST(HistoryTest, ALinkedHistoryFileIsNeitherReadNorWritten) {
  if (underWine()) GTEST_SKIP() << kNoHistoryUnderWine;
  Machine m;
  m.state().setAdmin(true);
  m.state().setConnections(std::vector<core::rawConn>{row(kMail, "203.0.113.5")});
  const fs::path elsewhere = m.home() / "anderswo.json";
  // A history that would be taken in if the link were followed.
  const std::string victim = kForged;
  {
    std::ofstream out(elsewhere, std::ios::binary);
    out << victim;
  }
  fs::create_directories(u8(m.historyFolder()));
  std::error_code ec;
  fs::create_symlink(elsewhere, u8(m.historyFolder()) / "verlauf.json", ec);
  if (ec || !fs::is_symlink(fs::symlink_status(u8(m.historyFolder()) / "verlauf.json"))) {
    GTEST_SKIP() << "no symbolic links on this system";
  }
  {
    Session run(m);
    ASSERT_TRUE(run.started());
    ASSERT_EQ(run.get("/api/scan").status, 200);
    // The program runs on with a fresh history: the scan's program, seen
    // once, not the five scans since 2020 that the linked file claims.
    const auto history = run.history();
    ASSERT_EQ(history.size(), 1u);
    ASSERT_EQ(history.count(kMail), 1u);
    EXPECT_EQ(history.at(kMail).at("scans").as_int64(), 1);
    EXPECT_NE(json::value_to<std::string>(history.at(kMail).at("firstSeen")),
              "2020-01-01T00:00:00Z");
    ASSERT_TRUE(run.quit());
  }
  std::ifstream in(elsewhere, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), victim);
  EXPECT_TRUE(fs::is_symlink(fs::symlink_status(u8(m.historyFolder()) / "verlauf.json")));
  EXPECT_NE(m.log().find("verlauf.json"), std::string::npos) << m.log();
}

void writeFile(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  out << text;
}

TEST(HistoryTest, AHistoryInTheUsersDataFolderIsNotImported) {
  Machine m;
  m.state().setAdmin(true);
  m.state().setConnections(std::vector<core::rawConn>{row(kSync, "198.51.100.7")});
  writeFile(u8(m.dataFolder()) / "verlauf.json", kForged);
  Session run(m);
  ASSERT_TRUE(run.started());
  EXPECT_TRUE(run.history().empty());
  ASSERT_EQ(run.get("/api/scan").status, 200);
  auto apps = run.history();
  EXPECT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps.count(kMail), 0u);
  ASSERT_TRUE(run.quit());
  std::ifstream in(u8(m.dataFolder()) / "verlauf.json", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), kForged);
}

// A history folder that others than administrators may write to, or that
// someone else made: it is set aside whole, with what it holds, and made
// anew, and one log entry says so; the history of the run goes into the new
// folder. (Owners and write rights as POSIX shows them; the Windows DACL
// check has its own test in the Windows build's units.)
TEST(HistoryTest, AHistoryFolderOthersMayWriteIsSetAsideAndMadeAnew) {
  struct Case {
    const char* what;
    std::function<bool(const fs::path&)> spoil;  // false: not possible here
  };
#ifdef _WIN32
  // Under Wine every folder is owned by the Wine user (tests/support/wine.h),
  // so the folder as it stands is one that others could have written, and
  // so is the one made anew: the run's history stays in memory.
  if (!underWine()) GTEST_SKIP() << "the Windows build's unit tests check owners and DACLs";
  const Case cases[] = {{"owned by the Wine user", [](const fs::path&) { return true; }}};
  const bool madeAnewIsUsed = false;
#else
  const Case cases[] = {
      {"everyone may write",
       [](const fs::path& folder) {
         std::error_code ec;
         fs::permissions(folder, fs::perms::all, ec);
         return !ec &&
                (fs::status(folder).permissions() & fs::perms::others_write) != fs::perms::none;
       }},
      {"another owner",
       [](const fs::path& folder) {
         return ::chown(folder.c_str(), 4242, 4242) == 0;  // the tests run as root
       }},
  };
  const bool madeAnewIsUsed = true;
#endif
  const auto count = [](const std::string& log, const std::string& text) {
    size_t lines = 0;
    for (size_t at = 0; (at = log.find(text, at)) != std::string::npos; ++at) ++lines;
    return lines;
  };
  for (const Case& c : cases) {
    Machine m;
    m.state().setAdmin(true);
    m.state().setConnections(std::vector<core::rawConn>{row(kSync, "198.51.100.7")});
    const fs::path folder = u8(m.historyFolder());
    writeFile(folder / "verlauf.json", kForged);
    if (!c.spoil(folder)) {
      ADD_FAILURE() << c.what << ": cannot be made here";  // the test runs as root on Linux
      continue;
    }
    {
      Session run(m);
      ASSERT_TRUE(run.started()) << c.what;
      EXPECT_TRUE(run.history().empty()) << c.what << ": the forged history was read";
      ASSERT_EQ(run.get("/api/scan").status, 200) << c.what;
      EXPECT_EQ(run.history().size(), 1u) << c.what << ": the history of this run is kept";
      ASSERT_TRUE(run.quit()) << c.what;
    }
    const std::vector<fs::path> aside = m.setAsideHistoryFolders();
    ASSERT_EQ(aside.size(), 1u) << c.what << ": the folder was not set aside\n" << m.log();
    std::ifstream forged(aside[0] / "verlauf.json", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(forged), {}), kForged) << c.what;
    EXPECT_TRUE(fs::is_directory(folder)) << c.what << ": not made anew";

    const std::string log = m.log();
    EXPECT_EQ(count(log, "Verlaufsordner von anderen angelegt"), 1u) << c.what << "\n" << log;
    EXPECT_NE(log.find(str(aside[0])), std::string::npos) << log;
    EXPECT_EQ(count(log, "Verlaufsordner nicht verwendet"), madeAnewIsUsed ? 0u : 1u) << log;
    if (madeAnewIsUsed) {
      std::ifstream in(folder / "verlauf.json", std::ios::binary);
      const std::string text{std::istreambuf_iterator<char>(in), {}};
      EXPECT_NE(text.find("Abgleich.exe"), std::string::npos) << c.what << ": " << text;
    }
  }
}

TEST(HistoryTest, TheCopyWithoutAdministratorRightsOnlyReads) {
  if (underWine()) GTEST_SKIP() << kNoHistoryUnderWine;
  Machine m;
  m.state().setAdmin(true);
  m.state().setConnections(std::vector<core::rawConn>{row(kMail, "203.0.113.5")});
  {
    Session admin(m);
    ASSERT_TRUE(admin.started());
    ASSERT_EQ(admin.get("/api/scan").status, 200);
    ASSERT_TRUE(admin.quit());
  }
  const fs::path file = u8(m.historyFolder()) / "verlauf.json";
  std::ifstream in(file, std::ios::binary);
  const std::string written(std::istreambuf_iterator<char>(in), {});
  ASSERT_FALSE(written.empty());

  m.state().setAdmin(false);
  m.state().setElevation(false);
  m.state().setConnections(std::vector<core::rawConn>{row(kSync, "198.51.100.7")});
  Session user(m);
  ASSERT_TRUE(user.started());
  EXPECT_EQ(user.history().count(kMail), 1u);
  ASSERT_EQ(user.get("/api/scan").status, 200);
  EXPECT_EQ(user.history().size(), 2u);
  ASSERT_TRUE(user.quit());
  std::ifstream again(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}), written);
}

// Two administrator copies at once, each writing the whole history from its
// own memory, would write over what the other saw: the second one only reads.
TEST(HistoryTest, OfTwoAdministratorCopiesTheSecondOnlyReads) {
  if (underWine()) GTEST_SKIP() << kNoHistoryUnderWine;
  Machine m;
  m.state().setAdmin(true);
  m.state().setConnections(std::vector<core::rawConn>{row(kMail, "203.0.113.5")});
  Session first(m);
  ASSERT_TRUE(first.started());
  ASSERT_EQ(first.get("/api/scan").status, 200);
  m.state().setConnections(std::vector<core::rawConn>{row(kSync, "198.51.100.7")});
  {
    Session second(m);
    ASSERT_TRUE(second.started());
    ASSERT_EQ(second.get("/api/scan").status, 200);
    EXPECT_EQ(second.history().count(kSync), 1u);  // it keeps what it saw in memory
    ASSERT_TRUE(second.quit());
  }
  EXPECT_TRUE(contains(m.log(), " Verlauf wird nur gelesen: eine andere Kopie schreibt ihn ("))
      << m.log();
  const fs::path file = u8(m.historyFolder()) / "verlauf.json";
  const auto written = [&] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  EXPECT_FALSE(contains(written(), "Abgleich")) << written();
  ASSERT_TRUE(first.quit());
  EXPECT_TRUE(contains(written(), "Post.exe")) << written();
}

TEST(HistoryTest, TheCopyWithoutAdministratorRightsMakesNoHistoryFolder) {
  Machine m;
  m.state().setAdmin(false);
  m.state().setElevation(false);
  m.state().setConnections(std::vector<core::rawConn>{row(kMail, "203.0.113.5")});
  {
    Session user(m);
    ASSERT_TRUE(user.started());
    ASSERT_EQ(user.get("/api/scan").status, 200);
    EXPECT_EQ(user.history().size(), 1u);
    ASSERT_TRUE(user.quit());
  }
  EXPECT_FALSE(fs::exists(u8(m.historyFolder())));
  EXPECT_EQ(m.log().find("Verlaufsordner"), std::string::npos) << m.log();
}

}  // namespace
}  // namespace e2e
