// A program's place decides what it is: a file named like a Windows service
// is protected only in the system folder, and only programs in folders
// standard users cannot write to are Windows'. On Linux the simulated
// machine lists the folders users can write to; under Wine, which keeps no
// security descriptors, a real process in Wine's system folder shows that
// the test fails safe: not hidden as Windows'.
#include <boost/json.hpp>
#include <map>

#include "os/process.h"
#include "os/trusted_folders.h"
#include "tests/e2e/program.h"

namespace e2e {
namespace {

namespace bj = boost::json;

core::rawConn row(int64_t pid, std::string path, std::string name, std::string remote) {
  core::rawConn r;
  r.PID = pid;
  r.Name = std::move(name);
  r.Path = std::move(path);
  r.Remote = std::move(remote);
  r.Port = 443;
  return r;
}

#ifndef _WIN32
std::map<std::string, bj::object> appsByPath(const std::string& body) {
  std::map<std::string, bj::object> out;
  const bj::value v = bj::parse(body);
  for (const bj::value& a : v.at("apps").as_array()) {
    out[std::string(a.at("path").as_string())] = a.as_object();
  }
  return out;
}

std::string pathJson(const std::string& p) {
  return "{\"path\":" + bj::serialize(bj::value(bj::string(p))) + "}";
}

TEST(Places, ServiceNamesAndWritableFoldersOnTheSimulatedMachine) {
  Machine m;
  m.state().setAdmin(true);
  // The simulated machine writes its paths from SystemRoot, as the program
  // reads them.
  const std::string windows = os::getEnv("SystemRoot");
  const std::string service = windows + "\\System32\\svchost.exe";
  const std::string copy = "C:\\Users\\Gast\\Downloads\\svchost.exe";
  const std::string temp = windows + "\\Temp\\wupd.exe";
  const std::string spooler = windows + "\\System32\\spoolsv.exe";
  m.state().setWritableFolders({windows + "\\TEMP\\"});
  m.state().setConnections(std::vector<core::rawConn>{
      row(processIdOf(service), service, "svchost", "203.0.113.5"),
      row(processIdOf(copy), copy, "svchost", "203.0.113.6"),
      row(processIdOf(temp), temp, "wupd", "203.0.113.7"),
      row(processIdOf(spooler), spooler, "spoolsv", "203.0.113.8"),
  });
  Instance run(m, {"-nobrowser"});
  const Url url = openPage(run.urlLine());
  ASSERT_FALSE(url.token.empty());
  Reply scan = http(url.host, "GET", "/api/scan", url.token);
  ASSERT_EQ(scan.status, 200) << scan.body;
  auto apps = appsByPath(scan.body);
  const struct {
    std::string path;
    bool system, isProtected, serviceName, writable;
  } cases[] = {
      {service, true, true, false, false},
      {copy, false, false, true, false},
      {temp, false, false, false, true},
      {spooler, true, false, false, false},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(apps.count(c.path)) << c.path << "\n" << scan.body;
    const bj::object& a = apps[c.path];
    EXPECT_EQ(a.at("system").as_bool(), c.system) << c.path;
    EXPECT_EQ(a.at("protected").as_bool(), c.isProtected) << c.path;
    EXPECT_EQ(a.at("serviceName").as_bool(), c.serviceName) << c.path;
    EXPECT_EQ(a.at("writableFolder").as_bool(), c.writable) << c.path;
  }
  // The copy can be blocked; the service cannot.
  EXPECT_EQ(http(url.host, "POST", "/api/block", url.token, pathJson(service)).status, 400);
  Reply block = http(url.host, "POST", "/api/block", url.token, pathJson(copy));
  EXPECT_EQ(block.status, 200) << block.body;
  ASSERT_EQ(m.state().rules().size(), 1u);
  EXPECT_EQ(m.state().rules()[0].program, copy);
  // The history shows the marks too.
  Reply history = http(url.host, "GET", "/api/history", url.token);
  auto seen = appsByPath(history.body);
  ASSERT_TRUE(seen.count(copy)) << history.body;
  EXPECT_EQ(seen[copy].at("serviceName").as_bool(), true);
  ASSERT_TRUE(seen.count(temp)) << history.body;
  EXPECT_EQ(seen[temp].at("writableFolder").as_bool(), true);
  EXPECT_EQ(seen[temp].at("system").as_bool(), false);
  http(url.host, "GET", "/api/quit", url.token);
  run.exit(10s);
}
#else
TEST(Places, UnderWineNoFolderOfWindowsIsTrusted) {
  Machine m;
  m.state().setAdmin(true);
  // A real process whose image lies in Wine's system folder.
  auto system = os::systemFolder();
  ASSERT_TRUE(system.ok()) << system.message();
  const fs::path image = u8(system.value()) / "bmp-wartet.exe";
  fs::copy_file(u8(m.bed().standIn("msedge.exe")), image, fs::copy_options::overwrite_existing);
  auto waiting = os::Process::start(str(image), {"--wartet"}, {});
  ASSERT_TRUE(waiting.ok()) << waiting.message();
  m.state().setConnections(std::vector<core::rawConn>{
      row(waiting.value()->pid(), str(image), "bmp-wartet", "203.0.113.5")});
  Instance run(m, {"-nobrowser"});
  const Url url = openPage(run.urlLine());
  ASSERT_FALSE(url.token.empty());
  Reply scan = http(url.host, "GET", "/api/scan", url.token);
  ASSERT_EQ(scan.status, 200) << scan.body;
  const bj::value v = bj::parse(scan.body);
  ASSERT_EQ(v.at("apps").as_array().size(), 1u) << scan.body;
  const bj::object& a = v.at("apps").as_array()[0].as_object();
  EXPECT_EQ(a.at("unconfirmed").as_bool(), false) << scan.body;
  // Wine makes up a descriptor owned by its user for every folder: the
  // folder counts as writable, and the program is shown, marked.
  EXPECT_EQ(a.at("system").as_bool(), false) << scan.body;
  EXPECT_EQ(a.at("writableFolder").as_bool(), true) << scan.body;
  http(url.host, "GET", "/api/quit", url.token);
  run.exit(10s);
  waiting.value()->kill();
  m.state().closeWindow();
  std::error_code ignored;
  fs::remove(image, ignored);
}
#endif

}  // namespace
}  // namespace e2e
