// A program that names itself svchost: the real program asks Windows for the
// image of each process of the scan, lists the program under that path,
// marks it, lets it be blocked, and blocks that path. On Linux the simulated
// machine answers for Windows (images.json); under Wine the Windows build
// asks Wine about a real process, and about an id that no process has.
#include <boost/json.hpp>
#include <map>

#include "core/rule_naming.h"
#include "os/child.h"
#include "tests/e2e/program.h"

namespace e2e {
namespace {

namespace bj = boost::json;

const std::string kSvchost = "C:\\Windows\\System32\\svchost.exe";
const std::string kLsass = "C:\\Windows\\System32\\lsass.exe";
// Far above any id Windows or Wine gives: no process has it.
constexpr int64_t kGone = 2147483632;

core::rawConn row(int64_t pid, std::string path, std::string name, std::string remote) {
  core::rawConn r;
  r.PID = pid;
  r.Name = std::move(name);
  r.Path = std::move(path);
  r.Company = "Microsoft Corporation";
  r.Remote = std::move(remote);
  r.Port = 443;
  return r;
}

// The scan's programs by name.
std::map<std::string, bj::object> appsByName(const std::string& body) {
  std::map<std::string, bj::object> out;
  const bj::value v = bj::parse(body);
  for (const bj::value& a : v.at("apps").as_array()) {
    out[std::string(a.at("name").as_string())] = a.as_object();
  }
  return out;
}

TEST(ProcessImages, AFalsePathIsReplacedMarkedAndTheRealFileBlocked) {
  Machine m;
  m.state().setAdmin(true);
#ifdef _WIN32
  // A real process under Wine, whose scan row names svchost.
  auto liar = os::Process::start(m.bed().standIn("msedge.exe"), {"--wartet"}, {});
  ASSERT_TRUE(liar.ok()) << liar.message();
  const int64_t liarPid = liar.value()->pid();
  const std::string realName = "msedge.exe";
#else
  const int64_t liarPid = 4711;
  const std::string real = "C:\\Users\\Gast\\AppData\\Local\\Temp\\wupd.exe";
  const std::string realName = "wupd.exe";
  m.state().setProcesses({{liarPid, {real, 5, false}}, {77, {"", 0, true}}});
  m.state().setVersions({{real, {"", "Angeblicher Dienst"}}});
#endif
  m.state().setConnections(std::vector<core::rawConn>{
      row(liarPid, kSvchost, "svchost", "203.0.113.5"),
      row(kGone, kLsass, "lsass", "203.0.113.6"),
#ifndef _WIN32
      row(77, "C:\\Windows\\System32\\spoolsv.exe", "spoolsv", "203.0.113.7"),
#endif
  });
  Instance run(m, {"-nobrowser"});
  const Url url = openPage(run.urlLine());
  ASSERT_FALSE(url.token.empty());

  Reply scan = http(url.host, "GET", "/api/scan", url.token);
  ASSERT_EQ(scan.status, 200) << scan.body;
  auto apps = appsByName(scan.body);
  ASSERT_TRUE(apps.count(realName)) << scan.body;
  const bj::object& a = apps[realName];
  const std::string path(a.at("path").as_string());
  EXPECT_NE(path, kSvchost);
  EXPECT_TRUE(path.ends_with(realName)) << path;
  EXPECT_EQ(a.at("claimed").as_string(), kSvchost);
  EXPECT_EQ(a.at("system").as_bool(), false);
  EXPECT_EQ(a.at("protected").as_bool(), false);
  EXPECT_EQ(a.at("unconfirmed").as_bool(), false);
  EXPECT_EQ(a.at("company").as_string(), "") << "Microsoft's name is the claim's, not the file's";
#ifndef _WIN32
  EXPECT_EQ(a.at("desc").as_string(), "Angeblicher Dienst");
  // Windows would not tell: the path stays and is marked.
  ASSERT_TRUE(apps.count("spoolsv.exe")) << scan.body;
  EXPECT_EQ(apps["spoolsv.exe"].at("unconfirmed").as_bool(), true);
#endif
  // The process has ended: not confirmed, and not hidden as Windows'.
  ASSERT_TRUE(apps.count("lsass.exe")) << scan.body;
  EXPECT_EQ(apps["lsass.exe"].at("path").as_string(), kLsass);
  EXPECT_EQ(apps["lsass.exe"].at("unconfirmed").as_bool(), true);
  EXPECT_EQ(apps["lsass.exe"].at("system").as_bool(), false);

  // Blocking takes the real file; the claimed one is not on the list.
  const auto body = [](const std::string& p) {
    return "{\"path\":" + bj::serialize(bj::value(bj::string(p))) + "}";
  };
  EXPECT_EQ(http(url.host, "POST", "/api/block", url.token, body(kSvchost)).status, 400);
  Reply block = http(url.host, "POST", "/api/block", url.token, body(path));
  EXPECT_EQ(block.status, 200) << block.body;
  const auto rules = m.state().rules();
  ASSERT_EQ(rules.size(), 1u);
  EXPECT_EQ(rules[0].program, path);
  EXPECT_EQ(rules[0].name, core::ruleName(path));

  // The history keeps the mark, the log names both paths.
  Reply history = http(url.host, "GET", "/api/history", url.token);
  EXPECT_TRUE(contains(history.body, "\"claimed\":\"C:\\\\Windows\\\\System32\\\\svchost.exe\""))
      << history.body;
  http(url.host, "GET", "/api/quit", url.token);
  run.exit(10s);
  EXPECT_TRUE(contains(
      m.log(), "Programm meldet falschen Pfad: " + kSvchost + ", Windows nennt " + path + "\n"))
      << m.log();
#ifdef _WIN32
  liar.value()->kill();
  m.state().closeWindow();
#endif
}

}  // namespace
}  // namespace e2e
