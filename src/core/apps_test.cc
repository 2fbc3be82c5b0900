/*
 * Feeds hand-made connection rows through buildApps and checks the grouping, the marks, the
 * endpoint limit and the order, then compares the output of appsJson as whole strings. Most tests
 * go through build(), which takes its facts from factsFor(); these leave folderTrust unset, so a
 * program counts as Windows' by the prefix of its path. The test of writable folders sets
 * folderTrust itself and calls buildApps directly. A row needs a public remote address to have any
 * effect, since buildApps skips the others before it groups.
 */
#include "core/apps.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/rule_naming.h"

namespace core {

namespace {

// Company, Desc, Claimed and Unconfirmed are left for a test to set afterwards. One PID for all
// rows does no harm, as buildApps groups by path or process name and does not read the PID.
rawConn row(const std::string& path, const std::string& remote, int64_t port = 443,
            const std::string& name = "app", bool window = false) {
  rawConn r;
  r.PID = 1000;
  r.Name = name;
  r.Path = path;
  r.Remote = remote;
  r.Port = port;
  r.Window = window;
  return r;
}

// Keeps the order of the list, so that comparing the result also checks the sorting.
std::vector<std::string> names(const std::vector<App>& apps) {
  std::vector<std::string> out;
  for (const App& a : apps) out.push_back(a.Name);
  return out;
}

const char kOwnPath[] = "C:\\Tools\\Brandmauer-Posten.exe";

// buildApps on a machine whose SystemRoot is `systemRoot` (empty counts as
// unset), run from kOwnPath.
ProgramFacts factsFor(std::string_view systemRoot) {
  ProgramFacts facts{windowsDir(systemRoot), kOwnPath};
  facts.systemFolders = {facts.windowsDir + "system32\\", facts.windowsDir + "syswow64\\"};
  return facts;
}

std::vector<App> build(const std::vector<rawConn>& rows, const std::vector<Rule>& rules,
                       std::string_view systemRoot = "") {
  return buildApps(rows, rules, factsFor(systemRoot));
}

// Loopback, private, link-local and unreadable addresses are not public, so no group is ever
// started, although all four rows name the same program.
TEST(AppsTest, NoPublicRowsGiveEmptyList) {
  EXPECT_TRUE(build({}, {}).empty());
  const std::vector<rawConn> rows = {
      row("C:\\a\\x.exe", "127.0.0.1"), row("C:\\a\\x.exe", "192.168.1.5"),
      row("C:\\a\\x.exe", "fe80::1%3"), row("C:\\a\\x.exe", "not an ip")};
  const std::vector<App> apps = build(rows, {});
  EXPECT_TRUE(apps.empty());
  EXPECT_EQ(appsJson(apps), "[]");
}

// The three spellings lower-case to one key, Ü included, so they form one group. Company and Desc
// are read only when the group is made, which is why "Second" appears nowhere; the differing PIDs
// do not split the program.
TEST(AppsTest, RowsOfOneExecutableFormOneApp) {
  std::vector<rawConn> rows = {
      row("C:\\Users\\JÜRGEN\\Browser.exe", "8.8.8.8", 443),
      row("c:\\users\\jürgen\\BROWSER.EXE", "8.8.4.4", 443),
      row("C:\\USERS\\JÜRGEN\\browser.exe", "1.1.1.1", 80),
  };
  rows[0].Company = "First";
  rows[0].Desc = "First desc";
  rows[1].PID = 2;
  rows[1].Company = "Second";
  rows[2].PID = 3;
  const std::vector<App> apps = build(rows, {});
  ASSERT_EQ(apps.size(), 1u);
  const App& a = apps[0];
  EXPECT_EQ(a.Key, "c:\\users\\jürgen\\browser.exe");
  EXPECT_EQ(a.Path, "C:\\Users\\JÜRGEN\\Browser.exe");
  EXPECT_EQ(a.Name, "Browser.exe");
  EXPECT_EQ(a.Company, "First");
  EXPECT_EQ(a.Desc, "First desc");
  ASSERT_EQ(a.Conns.size(), 3u);
  EXPECT_EQ(a.Conns[2].Remote, "1.1.1.1");
  EXPECT_EQ(a.Conns[2].Port, 80);
  for (const Conn& c : a.Conns) EXPECT_EQ(c.Host, "");
}

// Without a path the key is "name:" plus the lower-cased process name. The shown name gets ".exe"
// unless it is empty or already holds a dot: "svchost" becomes "svchost.exe", "my.tool" stays as
// it is.
TEST(AppsTest, ProgramsWithoutPath) {
  const struct {
    const char* processName;
    const char* key;
    const char* name;
    bool system;
  } cases[] = {
      {"svchost", "name:svchost", "svchost.exe", false},
      {"System", "name:system", "System.exe", true},
      {"SYSTEM", "name:system", "SYSTEM.exe", true},
      {"my.tool", "name:my.tool", "my.tool", false},
      {"", "name:", "", false},
  };
  for (const auto& c : cases) {
    const std::vector<App> apps = build({row("", "8.8.8.8", 443, c.processName)}, {});
    ASSERT_EQ(apps.size(), 1u) << c.processName;
    EXPECT_EQ(apps[0].Key, c.key);
    EXPECT_EQ(apps[0].Name, c.name);
    EXPECT_EQ(apps[0].System, c.system) << c.processName;
    EXPECT_TRUE(apps[0].Protected) << c.processName;
    // An empty path is refused as noPath before any name is looked at, so one expected note fits
    // every case.
    EXPECT_EQ(apps[0].Note, protection("", factsFor("")).Note);
  }
}

TEST(AppsTest, WindowsPrograms) {
  const struct {
    const char* systemRoot;
    const char* path;
    const char* processName;
    bool system;
  } cases[] = {
      {"", "C:\\WINDOWS\\system32\\svchost.exe", "svchost", true},
      {"", "C:\\WindowsApps\\tool.exe", "tool", false},
      {"", "C:\\Windows.old\\x.exe", "x", false},
      // The name System marks only the process without a path: any program
      // can call its file System.exe.
      {"", "C:\\Tools\\x.exe", "system", false},
      {"", "C:\\Users\\Gast\\System.exe", "System", false},
      {"D:\\WinNT\\", "d:\\winnt\\x.exe", "x", true},
      {"D:\\WinNT\\", "C:\\Windows\\x.exe", "x", false},
  };
  for (const auto& c : cases) {
    const std::vector<App> apps =
        build({row(c.path, "8.8.8.8", 443, c.processName)}, {}, c.systemRoot);
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].System, c.system) << c.systemRoot << " " << c.path;
  }
}

// Trailing slashes of both kinds are stripped and one backslash is put back. A lone backslash
// strips to nothing and comes back as a backslash; it does not turn into c:\windows\, because the
// default is filled in before the stripping.
TEST(AppsTest, WindowsDir) {
  const struct {
    const char* systemRoot;
    const char* dir;
  } cases[] = {
      {"", "c:\\windows\\"},
      {"C:\\WINDOWS", "c:\\windows\\"},
      {"C:\\Windows\\", "c:\\windows\\"},
      {"E:\\WÌN/\\/", "e:\\wìn\\"},
      {"\\", "\\"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(windowsDir(c.systemRoot), c.dir) << c.systemRoot;
  }
}

// The whole path is compared with kOwnPath, ignoring letter case. The second program shares only
// the folder and stays unprotected.
TEST(AppsTest, ProtectionAsksTheGivenOwnPath) {
  const std::vector<App> apps = build({row("c:\\TOOLS\\brandmauer-posten.EXE", "8.8.8.8"),
                                       row("C:\\Tools\\notepad.exe", "8.8.8.8")},
                                      {});
  ASSERT_EQ(apps.size(), 2u);
  for (const App& a : apps) {
    // Name keeps the spelling of its row, so the comparison uses that spelling and not the one in
    // kOwnPath.
    const bool own = a.Name == "brandmauer-posten.EXE";
    EXPECT_EQ(a.Protected, own) << a.Name;
    EXPECT_EQ(a.Note, own ? "Das ist dieses Programm selbst." : "") << a.Name;
  }
}

TEST(AppsTest, EndpointsAreDistinctAndCapped) {
  std::vector<rawConn> rows;
  for (int i = 0; i < 61; ++i) {
    rows.push_back(row("C:\\a\\x.exe", "8.8.8." + std::to_string(i), 443));
    rows.push_back(row("C:\\a\\x.exe", "8.8.8." + std::to_string(i), 443));
  }
  rows.back().Window = true;  // a dropped endpoint still counts for Window
  const std::vector<App> apps = build(rows, {});
  ASSERT_EQ(apps.size(), 1u);
  ASSERT_EQ(apps[0].Conns.size(), 60u);
  for (int i = 0; i < 60; ++i) {
    EXPECT_EQ(apps[0].Conns[i].Remote, "8.8.8." + std::to_string(i));
  }
  EXPECT_TRUE(apps[0].Window);

  // Endpoints are equal only when address text and port both are. Port 80 differs from 443, the
  // upper-case DB8 counts as another address, and the fourth row repeats the first, so four rows
  // leave three endpoints.
  const std::vector<App> v6 =
      build({row("C:\\a\\x.exe", "2001:db8::1", 443), row("C:\\a\\x.exe", "2001:db8::1", 80),
             row("C:\\a\\x.exe", "2001:DB8::1", 443), row("C:\\a\\x.exe", "2001:db8::1", 443)},
            {});
  ASSERT_EQ(v6.size(), 1u);
  EXPECT_EQ(v6[0].Conns.size(), 3u);
}

// The loopback row is skipped before a group exists, so it lends the program neither its spelling,
// its company nor its window. The private row is skipped as well, although the group exists by
// then. The rule matches in a third spelling because both sides are lower-cased.
TEST(AppsTest, AppComesFromFirstPublicRow) {
  std::vector<rawConn> rows = {
      row("C:\\Early\\Tool.exe", "127.0.0.1", 80, "tool", true),
      row("c:\\early\\TOOL.EXE", "9.9.9.9", 443, "tool", false),
      row("C:\\EARLY\\tool.exe", "10.0.0.1", 80, "tool", true),
  };
  rows[0].Company = "Loopback Inc";
  rows[1].Company = "Public Inc";
  const std::vector<Rule> rules = {{"r", "C:\\EARLY\\TOOL.EXE", true}};
  const std::vector<App> apps = build(rows, rules);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].Path, "c:\\early\\TOOL.EXE");
  EXPECT_EQ(apps[0].Name, "TOOL.EXE");
  EXPECT_EQ(apps[0].Company, "Public Inc");
  EXPECT_FALSE(apps[0].Window);  // only non-public rows had a window
  EXPECT_TRUE(apps[0].Blocked);
  ASSERT_EQ(apps[0].Conns.size(), 1u);
  EXPECT_EQ(apps[0].Conns[0].Remote, "9.9.9.9");
}

// A rule is matched by its path, whatever its name, and a disabled rule does not count. The
// enabled rule with an empty path puts an empty entry into the blocked paths; that equals the
// lower-cased path of a program without one, so nopath.exe is marked.
TEST(AppsTest, BlockedByEnabledRules) {
  const std::vector<rawConn> rows = {
      row("C:\\a\\Off.exe", "8.8.8.8"), row("C:\\a\\On.exe", "8.8.8.8"),
      row("C:\\a\\Ärger.exe", "8.8.8.8"), row("", "8.8.8.8", 443, "nopath"),
      row("C:\\a\\Other.exe", "8.8.8.8")};
  const std::vector<Rule> rules = {
      {"TQ-Brandmauerposten - Off.exe (00000000)", "C:\\a\\Off.exe", false},
      {"any name", "c:\\A\\ON.EXE", true},
      {"any name", "C:\\A\\äRGER.EXE", true},
      {"path-less", "", true},
  };
  std::map<std::string, bool> blocked;
  for (const App& a : build(rows, rules)) blocked[a.Name] = a.Blocked;
  EXPECT_EQ(blocked, (std::map<std::string, bool>{{"Off.exe", false},
                                                  {"On.exe", true},
                                                  {"Ärger.exe", true},
                                                  {"nopath.exe", true},
                                                  {"Other.exe", false}}));
}

// sys.exe goes last because it belongs to Windows, and Win.exe just before it because of its
// window, in spite of its three endpoints. Of the rest many.exe leads with two. The other four
// have one each and go by lower-cased name: "beta" precedes "beta.exe" as its prefix, and
// "äpfel.exe" follows them because its first UTF-8 byte, 0xC3, is above all ASCII letters.
TEST(AppsTest, Ordering) {
  // Given in the reverse of the expected order.
  std::vector<rawConn> rows = {
      row("C:\\Windows\\sys.exe", "8.8.8.1"),
      row("C:\\a\\Win.exe", "8.8.8.1", 1, "win", true),
      row("C:\\a\\Win.exe", "8.8.8.2", 1, "win", true),
      row("C:\\a\\Win.exe", "8.8.8.3", 1, "win", true),
      row("C:\\a\\Äpfel.exe", "8.8.8.1"),
      row("C:\\a\\Beta.exe", "8.8.8.1"),
      row("C:\\a\\Beta", "8.8.8.1"),
      row("C:\\a\\alpha.exe", "8.8.8.1"),
      row("C:\\a\\many.exe", "8.8.8.1"),
      row("C:\\a\\many.exe", "8.8.8.2"),
  };
  const std::vector<std::string> want = {"many.exe",  "alpha.exe", "Beta",   "Beta.exe",
                                         "Äpfel.exe", "Win.exe",   "sys.exe"};
  EXPECT_EQ(names(build(rows, {})), want);
}

// A process that named a false path is listed under the path the system
// gave, never hidden as Windows' and never protected for its claim; so is one
// whose path the system could not confirm.
TEST(AppsTest, FalseAndUnconfirmedPathsAreShown) {
  const ProgramFacts facts = factsFor("");
  rawConn liar = row("C:\\Users\\Gast\\upd.exe", "8.8.8.8");
  liar.Claimed = "C:\\Windows\\System32\\svchost.exe";
  rawConn unsure = row("C:\\Windows\\System32\\svchost.exe", "9.9.9.9");
  // The path lies under the Windows folder, so newApp() sets System at first; addRow() clears it
  // again because of this flag.
  unsure.Unconfirmed = true;
  rawConn honest = row("C:\\Windows\\System32\\spoolsv.exe", "1.1.1.1");
  auto apps = buildApps({liar, unsure, honest}, {}, facts);
  ASSERT_EQ(apps.size(), 3u);
  std::map<std::string, App> byName;
  for (App& a : apps) byName[a.Name] = a;
  const App& l = byName["upd.exe"];
  EXPECT_EQ(l.Path, "C:\\Users\\Gast\\upd.exe");
  EXPECT_EQ(l.Claimed, "C:\\Windows\\System32\\svchost.exe");
  EXPECT_FALSE(l.System);
  // The block policy is asked about Path, not about Claimed, so the service name in the claim
  // protects nothing.
  EXPECT_FALSE(l.Protected);
  const App& u = byName["svchost.exe"];
  EXPECT_TRUE(u.Unconfirmed);
  EXPECT_FALSE(u.System);
  EXPECT_TRUE(byName["spoolsv.exe"].System);

  // One lying process of an executable marks the whole program.
  rawConn second = liar;
  second.Claimed.clear();
  second.Remote = "4.4.4.4";
  // The row without a claim comes first, so the program exists before the claim is seen; addRow()
  // has to take it over from the later row.
  apps = buildApps({second, liar}, {}, facts);
  ASSERT_EQ(apps.size(), 1u);
  EXPECT_EQ(apps[0].Claimed, liar.Claimed);
}

// A service's name protects only in the system folders; elsewhere the
// program can be blocked, carries the mark and is never hidden as Windows'.
TEST(AppsTest, ServiceNamesOutsideTheSystemFolders) {
  // Only a file directly in a system folder is protected by its name. For lsass.exe another
  // backslash follows after c:\windows\system32\drivers, so it bears a service's name in the wrong
  // place and loses System, although it lies under the Windows folder. spoolsv.exe has no
  // protected name, so it stays blockable and still counts as Windows'.
  const struct {
    const char* path;
    bool isProtected, serviceName, system;
  } cases[] = {
      {"C:\\Windows\\System32\\svchost.exe", true, false, true},
      {"C:\\Windows\\SysWOW64\\SVCHOST.EXE", true, false, true},
      {"C:\\Users\\Gast\\Downloads\\SVCHOST.EXE", false, true, false},
      {"C:\\Windows\\System32\\drivers\\lsass.exe", false, true, false},
      {"C:\\Windows\\System32\\spoolsv.exe", false, false, true},
  };
  for (const auto& c : cases) {
    const std::vector<App> apps = build({row(c.path, "8.8.8.8")}, {});
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].Protected, c.isProtected) << c.path;
    EXPECT_EQ(apps[0].ServiceName, c.serviceName) << c.path;
    EXPECT_EQ(apps[0].System, c.system) << c.path;
  }
}

// Under the Windows folder, only folders standard users cannot write to
// (nor any folder above them) hold Windows' programs; each folder is asked
// once for the run.
TEST(AppsTest, WindowsProgramsOnlyWhereUsersCannotWrite) {
  // The callback below captures this list by reference, so it has to outlive facts; being declared
  // first, it is destroyed later.
  std::vector<std::string> asked;
  ProgramFacts facts = factsFor("C:\\Windows");
  facts.folderTrust = std::make_shared<FolderTrust>([&](const std::string& folder) {
    asked.push_back(folder);
    // True means that standard users can write to the folder. Folders arrive lower-cased and
    // without a trailing backslash.
    return folder == "c:\\windows\\temp" || folder == "c:\\windows\\tasks";
  });
  // One writable folder decides for everything below it, as for Temp\deep\er, and System32\..\Temp
  // has to be judged as Temp. C:\Tools is neither Windows' nor marked writable, because the mark
  // is meant for folders under the Windows folder.
  const struct {
    const char* path;
    bool system, writable;
  } cases[] = {
      {"C:\\Windows\\System32\\spoolsv.exe", true, false},
      {"C:\\Windows\\explorer.exe", true, false},
      {"C:\\Windows\\Temp\\upd.exe", false, true},
      {"C:\\WINDOWS\\TEMP\\deep\\er\\upd.exe", false, true},
      {"C:\\Windows\\Tasks\\x.exe", false, true},
      {"C:\\Windows\\System32\\..\\Temp\\x.exe", false, true},
      {"C:\\Windows\\Temp\\svchost.exe", false, true},
      {"C:\\Tools\\x.exe", false, false},
  };
  for (const auto& c : cases) {
    // The Windows folder is the same as in facts, but without folderTrust placeOf() can answer
    // only windows or elsewhere, so WritableFolder has to stay false.
    const std::vector<App> apps = build({row(c.path, "8.8.8.8")}, {}, "");
    const std::vector<App> asFacts = buildApps({row(c.path, "8.8.8.8")}, {}, facts);
    ASSERT_EQ(asFacts.size(), 1u);
    EXPECT_EQ(asFacts[0].System, c.system) << c.path;
    EXPECT_EQ(asFacts[0].WritableFolder, c.writable) << c.path;
    // The same path without the folders asked: marked as before, by the folder's name.
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_FALSE(apps[0].WritableFolder) << c.path;
  }
  // Eight paths lead to four questions. Nothing below the writable temp folder is asked about, and
  // C:\Tools lies outside the Windows folder. The answers carry over between programs because each
  // call gets the same facts, and with them the same FolderTrust.
  const std::vector<std::string> once = {"c:\\windows", "c:\\windows\\system32",
                                         "c:\\windows\\temp", "c:\\windows\\tasks"};
  EXPECT_EQ(asked, once);
}

// The fields are set by hand and in combinations that buildApps need not produce, since appsJson
// writes what it is given. Empty texts, false flags and an empty endpoint list still appear;
// "blockRefusal" is absent because neither program has a Refusal.
TEST(AppsJsonTest, DeclaredOrderEveryKey) {
  App a;
  a.Key = "c:\\a\\x.exe";
  a.Name = "x.exe";
  a.Path = "C:\\a\\x.exe";
  a.Company = "ACME \"Q\"";
  a.Window = true;
  a.Protected = true;
  a.Note = "n";
  a.Conns = {{"8.8.8.8", "dns.google", 443}, {"2001:db8::1", "", 80}};
  a.Claimed = "C:\\w\\svchost.exe";
  a.ServiceName = true;
  App b;
  b.Key = "name:";
  b.System = true;
  b.Blocked = true;
  b.Unconfirmed = true;
  b.WritableFolder = true;
  const std::string want = R"([{"key":"c:\\a\\x.exe","name":"x.exe","path":"C:\\a\\x.exe",)"
                           R"("company":"ACME \"Q\"","desc":"","window":true,"system":false,)"
                           R"("blocked":false,"protected":true,"note":"n","conns":[)"
                           R"({"remote":"8.8.8.8","host":"dns.google","port":443},)"
                           R"({"remote":"2001:db8::1","host":"","port":80}],)"
                           R"("claimed":"C:\\w\\svchost.exe","unconfirmed":false,)"
                           R"("serviceName":true,"writableFolder":false},)"
                           R"({"key":"name:","name":"","path":"","company":"","desc":"",)"
                           R"("window":false,"system":true,"blocked":true,"protected":false,)"
                           R"("note":"","conns":[],"claimed":"","unconfirmed":true,)"
                           R"("serviceName":false,"writableFolder":true}])";
  EXPECT_EQ(appsJson({a, b}), want);
}

// Only a program the firewall cannot block carries "blockRefusal", after
// "note".
TEST(AppsJsonTest, BlockRefusalOnlyWhenSet) {
  App a;
  a.Key = "c:\\100%\\x.exe";
  a.Name = "x.exe";
  a.Path = "C:\\100%\\x.exe";
  // Set by hand: the % in the path has no effect here, as appendJson() does not ask the block
  // policy.
  a.Refusal = "r";
  EXPECT_EQ(appsJson({a}), R"([{"key":"c:\\100%\\x.exe","name":"x.exe","path":"C:\\100%\\x.exe",)"
                           R"("company":"","desc":"","window":false,"system":false,)"
                           R"("blocked":false,"protected":false,"note":"","blockRefusal":"r",)"
                           R"("conns":[],"claimed":"","unconfirmed":false,"serviceName":false,)"
                           R"("writableFolder":false}])");
}

}  // namespace

}  // namespace core
