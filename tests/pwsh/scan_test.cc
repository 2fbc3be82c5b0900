// The connection scan through the engine: the program's script runs against
// the simulator's Get-NetTCPConnection and Get-Process, and the scan endpoint
// shows what the program made of the JSON the engine printed.
#include <unistd.h>

#include <fstream>

#include "os/process.h"
#include "tests/pwsh/engine.h"

namespace pwsh {
namespace {

namespace bj = boost::json;

// Expected fields of one app. conns holds address and port in reply order; fields that are not
// here, such as blocked, go unchecked by expectApp.
struct WantApp {
  std::string name, path, company, desc;
  bool window;
  std::vector<std::pair<std::string, int64_t>> conns;
};

// The app of the scan reply with this name; fails when there is none.
const bj::object* appNamed(const bj::value& scan, const std::string& name) {
  // The first match wins, and the pointer refers into scan, which must outlive it. An empty name
  // is a valid search: it finds the app whose process is unknown.
  for (const bj::value& app : scan.at("apps").as_array()) {
    if (app.at("name").as_string() == name) return &app.as_object();
  }
  // Records the failure without ending the test, so callers have to check for null.
  ADD_FAILURE() << "no app " << name << " in " << bj::serialize(scan);
  return nullptr;
}

void expectApp(const bj::value& scan, const WantApp& want) {
  const bj::object* app = appNamed(scan, want.name);
  if (!app) return;
  EXPECT_EQ(app->at("path").as_string(), want.path) << want.name;
  EXPECT_EQ(app->at("company").as_string(), want.company) << want.name;
  EXPECT_EQ(app->at("desc").as_string(), want.desc) << want.name;
  EXPECT_EQ(app->at("window").as_bool(), want.window) << want.name;
  std::vector<std::pair<std::string, int64_t>> conns;
  for (const bj::value& c : app->at("conns").as_array()) {
    conns.emplace_back(c.at("remote").as_string(), c.at("port").to_number<int64_t>());
  }
  // Vector equality covers count and order, so a lost, doubled or swapped connection fails here.
  EXPECT_EQ(conns, want.conns) << want.name;
}

TEST(ScanTest, NoConnectionIsAnEmptyList) {
  EngineMachine m;
  m.state().setAdmin(true);
  // The owner is listed below as a process, so only the row's state can keep it out of the reply.
  m.setTcp({tcp(4100, "203.0.113.10", 443, "TimeWait")});  // none established
  m.setProcesses({bj::object{{"Id", 4100}, {"ProcessName", "worker"}}});
  Served s(m);
  auto [status, scan] = s.get("/api/scan");
  EXPECT_EQ(status, 200) << bj::serialize(scan);
  EXPECT_EQ(scan.at("apps").as_array().size(), 0u) << bj::serialize(scan);
}

TEST(ScanTest, ProcessFactsAsWindowsGivesThem) {
  EngineMachine m;
  m.state().setAdmin(true);
  const std::string worker = "C:\\Programme\\W\xC3\xB6rk \xC3\x9Cnit\\w\xC3\xB6rker.exe";
  // Takes two UTF-16 units, so a step that handles units singly would break it.
  const std::string clef = "\xF0\x9D\x84\x9E";  // U+1D11E, outside the BMP
  const std::string game = "C:\\Daten\\" + clef + " Noten \xF0\x9F\x98\x80\\spiel.exe";
  // Some literals are split because a hex escape swallows every hex digit after it: "\xA4chter"
  // would read the c as part of the escape. The window handle 1 << 33 has 32 zero low bits, so
  // cutting it to 32 bits would turn a window into none.
  m.setProcesses({
      bj::object{{"Id", 4100},
                 {"ProcessName", "w\xC3\xB6rker"},
                 {"Path", worker},
                 {"Company", "Firma GmbH"},
                 {"Description", "Ein W\xC3\xB6rker"},
                 {"MainWindowHandle", 0}},
      // A protected process: its path throws when read, the rest is readable.
      bj::object{{"Id", 4200},
                 {"ProcessName",
                  "w\xC3\xA4"
                  "chter"},
                 {"Path", "C:\\geheim.exe"},
                 {"Company",
                  "W\xC3\xA4"
                  "chter AG"},
                 {"Description", "Gesch\xC3\xBCtzt " + clef},
                 {"MainWindowHandle", int64_t{1} << 33},
                 {"Unreadable", bj::array{"Path"}}},
      bj::object{{"Id", 4300},
                 {"ProcessName", "spiel"},
                 {"Path", game},
                 {"Company", nullptr},
                 {"Description", nullptr},
                 {"MainWindowHandle", 42}},
  });
  // Process 4100 has four rows, but the TimeWait one on port 8080 is to be dropped, which leaves
  // three.
  m.setTcp({
      tcp(4100, "203.0.113.10", 443), tcp(4100, "2a00:1450:4001::1%7", 443),
      tcp(4100, "203.0.113.11", 80), tcp(4100, "203.0.113.12", 8080, "TimeWait"),
      tcp(4200, "198.51.100.7", 443), tcp(4300, "203.0.113.20", 5222),
      tcp(4400, "203.0.113.30", 443),  // its process ended between the listings
  });
  Served s(m);
  auto [status, scan] = s.get("/api/scan");
  ASSERT_EQ(status, 200) << bj::serialize(scan);
  // Owners 4100, 4200, 4300 and 4400 give one app each; the last counts although no process
  // matches it.
  EXPECT_EQ(scan.at("apps").as_array().size(), 4u) << bj::serialize(scan);
  // With its path unreadable, 4200 gets an empty path and its process name plus ".exe" as name.
  // Null company and description become empty strings, and 4400 keeps nothing but its connection.
  const WantApp want[] = {
      {"w\xC3\xB6rker.exe",
       worker,
       "Firma GmbH",
       "Ein W\xC3\xB6rker",
       false,
       {{"203.0.113.10", 443}, {"2a00:1450:4001::1%7", 443}, {"203.0.113.11", 80}}},
      {"w\xC3\xA4"
       "chter.exe",
       "",
       "W\xC3\xA4"
       "chter AG",
       "Gesch\xC3\xBCtzt " + clef,
       true,
       {{"198.51.100.7", 443}}},
      {"spiel.exe", game, "", "", true, {{"203.0.113.20", 5222}}},
      {"", "", "", "", false, {{"203.0.113.30", 443}}},
  };
  for (const WantApp& w : want) expectApp(scan, w);
}

TEST(ScanTest, TwoThousandRows) {
  EngineMachine m;
  m.state().setAdmin(true);
  bj::array processes, rows;
  for (int p = 0; p < 200; ++p) {
    const std::string name =
        "pr\xC3\xBC"
        "f" +
        std::to_string(p);
    processes.push_back(bj::object{{"Id", 5000 + p},
                                   {"ProcessName", name},
                                   {"Path", "C:\\Tools\\" + name + ".exe"},
                                   {"MainWindowHandle", p % 2}});
  }
  for (int i = 0; i < 2000; ++i) {
    // Row i belongs to process 5000 + i % 200, which makes ten rows for each. As 200 is a multiple
    // of 40, the rows of one process share an address: rows 7, 207 and 407 all go to 203.0.113.8.
    rows.push_back(tcp(5000 + i % 200, "203.0.113." + std::to_string(1 + i % 40), 1000 + i));
  }
  m.setProcesses(processes);
  m.setTcp(rows);
  Served s(m);
  auto [status, scan] = s.get("/api/scan");
  ASSERT_EQ(status, 200);
  const bj::array& apps = scan.at("apps").as_array();
  ASSERT_EQ(apps.size(), 200u);
  size_t conns = 0;
  // The sum would show rows lost or doubled on the way, which the app count alone would not.
  for (const bj::value& app : apps) conns += app.at("conns").as_array().size();
  EXPECT_EQ(conns, 2000u);
  // Process 5007 owns rows 7, 207 and so on up to 1807, hence the ports 1007 to 2807 in steps of
  // 200. Its window handle is 7 % 2 = 1, so it has a window.
  expectApp(scan, {"pr\xC3\xBC"
                   "f7.exe",
                   "C:\\Tools\\pr\xC3\xBC"
                   "f7.exe",
                   "",
                   "",
                   true,
                   {{"203.0.113.8", 1007},
                    {"203.0.113.8", 1207},
                    {"203.0.113.8", 1407},
                    {"203.0.113.8", 1607},
                    {"203.0.113.8", 1807},
                    {"203.0.113.8", 2007},
                    {"203.0.113.8", 2207},
                    {"203.0.113.8", 2407},
                    {"203.0.113.8", 2607},
                    {"203.0.113.8", 2807}}});
}

// Without processes.json the engine's own Get-Process answers: the test
// process itself holds the connection.
TEST(ScanTest, ReadsARealProcessOfThisMachine) {
  EngineMachine m;
  m.state().setAdmin(true);
  const auto self = os::executablePath();
  ASSERT_TRUE(self.ok());
  m.setTcp({tcp(int64_t(getpid()), "203.0.113.40", 443)});
  Served s(m);
  auto [status, scan] = s.get("/api/scan");
  ASSERT_EQ(status, 200) << bj::serialize(scan);
  ASSERT_EQ(scan.at("apps").as_array().size(), 1u) << bj::serialize(scan);
  const bj::value& app = scan.at("apps").as_array()[0];
  EXPECT_EQ(app.at("path").as_string(), self.value());
  // The name is the path's file name as it stands, with no ".exe" added.
  EXPECT_EQ(app.at("name").as_string(), str(u8(self.value()).filename()));
  EXPECT_FALSE(app.at("window").as_bool());
}

// A listing that fails in the engine reaches the user as the first line of
// the engine's error stream, its XML escapes undone.
TEST(ScanTest, AFailingListingIsTheCleanedEngineError) {
  EngineMachine m;
  m.state().setAdmin(true);
  // The umlaut and the three markup characters would show a wrong encoding or escapes left in the
  // message.
  m.state().write("tcp-failure", "Der RPC-Server ist nicht verf\xC3\xBCgbar. <&>");
  Served s(m);
  auto [status, reply] = s.get("/api/scan");
  EXPECT_EQ(status, 500);
  EXPECT_EQ(bj::serialize(reply),
            bj::serialize(bj::object{{"error",
                                      "Scan fehlgeschlagen: Get-NetTCPConnection : Der "
                                      "RPC-Server ist nicht verf\xC3\xBCgbar. <&>"}}));
}

// Modules named like the system's in the user's own module folder, which
// comes first on the module path, never load into the scan or the listing.
TEST(ScanTest, PlantedModulesNeverRun) {
  EngineMachine m;
  m.state().setAdmin(true);
  const fs::path marker = u8(m.state().file("planted"));
  for (const char* name : {"NetTCPIP", "NetSecurity", "Microsoft.PowerShell.Management",
                           "Microsoft.PowerShell.Utility"}) {
    // PowerShell finds a module by a folder and a file of the same name. The path depends on the
    // HOME that EngineMachine sets, so the machine comes first, and the files must be there before
    // the program starts.
    const fs::path dir = m.userModules() / name;
    fs::create_directories(dir);
    std::ofstream(dir / (std::string(name) + ".psm1"))
        << "Add-Content -LiteralPath '" << str(marker) << "' -Value '" << name << "'\n"
        << "function Get-NetTCPConnection { [pscustomobject]@{OwningProcess=1;"
           "RemoteAddress='203.0.113.66';RemotePort=1;State='Established'} }\n"
        << "function Get-NetFirewallRule { }\nfunction ConvertTo-Json { '[]' }\n";
  }
  m.setProcesses({bj::object{{"Id", 4100}, {"ProcessName", "worker"}, {"Path", "C:\\w.exe"}}});
  m.setTcp({tcp(4100, "203.0.113.10", 443)});
  // Names the program of process 4100, which is what makes its app blocked below.
  m.state().setRules({rule("TQ-Brandmauerposten - w.exe - 0123abcd", "C:\\w.exe")});
  Served s(m);
  auto [scanStatus, scan] = s.get("/api/scan");
  EXPECT_EQ(scanStatus, 200);
  expectApp(scan, {"w.exe", "C:\\w.exe", "", "", false, {{"203.0.113.10", 443}}});
  EXPECT_TRUE(appNamed(scan, "w.exe") && appNamed(scan, "w.exe")->at("blocked").as_bool());
  auto [rulesStatus, rules] = s.get("/api/rules");
  EXPECT_EQ(rulesStatus, 200);
  EXPECT_EQ(rules.at("rules").as_array().size(), 1u) << bj::serialize(rules);
  EXPECT_FALSE(fs::exists(marker)) << "a planted module was loaded";
}

}  // namespace
}  // namespace pwsh
