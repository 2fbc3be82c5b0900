// Whether the firewall enforces the tool's rules, end to end: the program
// asks at start and again when the firewall's policy changes, never on a
// scan, and the scan reply says why a block would not act. On the Linux
// build the simulated machine answers (firewall.json); the Windows build
// asks Wine's own firewall objects, which may not answer: then the state is
// unknown, with one log line and no alarm.
#include "os/files.h"
#include "tests/e2e/program.h"

namespace e2e {
namespace {

constexpr char kUnknownLine[] =
    " Ob die Windows-Firewall die Sperren durchsetzt, sagt Windows nicht: ";

size_t count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The member "unenforced" of a scan reply, as its JSON text.
std::string unenforced(const Url& url) {
  Reply scan = http(url.host, "GET", "/api/scan", url.token);
  EXPECT_EQ(scan.status, 200) << scan.body;
  const size_t at = scan.body.find(",\"unenforced\":");
  if (at == std::string::npos) return "(none) " + scan.body;
  return scan.body.substr(at + 14, scan.body.size() - at - 14 - 2);  // without "}\n"
}

TEST(EnforcementTest, AsksAtStartAndOnEveryPolicyChangeNeverOnAScan) {
  if (os::pathSeparator() == '\\') GTEST_SKIP() << "the simulated firewall is the Linux build's";
  Machine m;
  m.state().setAdmin(true);
  m.state().setFirewall(R"({"current":["private"],"profiles":{"private":false}})");
  Instance run(m, {"-nobrowser"});
  Url url = openPage(run.urlLine());
  ASSERT_FALSE(url.token.empty());
  EXPECT_EQ(unenforced(url),
            "\"Die Windows-Firewall ist für das aktive Netzwerk ausgeschaltet – Sperren wirken "
            "erst, wenn sie wieder eingeschaltet ist. Einschalten unter Windows-Sicherheit › "
            "Firewall- \\u0026 Netzwerkschutz › „Privates Netzwerk“.\"");
  const size_t asked = m.state().firewallAsks();
  EXPECT_EQ(asked, 1u);
  for (int i = 0; i < 3; ++i) unenforced(url);
  EXPECT_EQ(m.state().firewallAsks(), asked) << "a scan asks nothing";

  m.state().setFirewall(R"({"current":["private"],"ruleOwners":["Beispiel Security"]})");
  EXPECT_TRUE(
      eventually([&] { return unenforced(url).starts_with("\"„Beispiel Security“ hat"); }, 20s))
      << unenforced(url);
  m.state().setFirewall(R"({"current":["private"]})");
  EXPECT_TRUE(eventually([&] { return unenforced(url) == "\"\""; }, 20s)) << unenforced(url);
  EXPECT_EQ(m.state().firewallAsks(), asked + 2);

  const std::string log = m.log();
  EXPECT_EQ(count(log, " Windows-Firewall setzt die Sperren nicht durch: Die Windows-Firewall"), 1u)
      << log;
  EXPECT_EQ(count(log, " Windows-Firewall setzt die Sperren durch\n"), 1u) << log;
  EXPECT_EQ(http(url.host, "POST", "/api/quit", url.token).status, 200);
  EXPECT_TRUE(run.exit(10s).has_value());
}

// Where Windows cannot tell (a simulated machine that cannot, or Wine),
// the reply says null: the page shows no banner. One log line says why.
TEST(EnforcementTest, AWindowsThatCannotTellGivesNoAlarmAndOneLogLine) {
  Machine m;
  m.state().setAdmin(true);
  m.state().setFirewall(R"({"unanswered":"Klasse nicht registriert"})");
  Instance run(m, {"-nobrowser"});
  Url url = openPage(run.urlLine());
  ASSERT_FALSE(url.token.empty());
  const std::string first = unenforced(url);
  const std::string log = m.log();
  if (os::pathSeparator() == '\\') {
    // Wine's firewall objects: an answer, or unknown with the one line.
    if (first == "null") {
      EXPECT_EQ(count(log, kUnknownLine), 1u) << log;
    } else {
      EXPECT_TRUE(first.starts_with("\"")) << first;
    }
    std::printf("under Wine the scan says \"unenforced\":%s\n", first.c_str());
  } else {
    EXPECT_EQ(first, "null");
    EXPECT_EQ(count(log, std::string(kUnknownLine) + "Klasse nicht registriert\n"), 1u) << log;
  }
  // Blocking still makes the rule, and the block's reply is as ever.
  EXPECT_EQ(unenforced(url), first);
  EXPECT_EQ(http(url.host, "POST", "/api/quit", url.token).status, 200);
  EXPECT_TRUE(run.exit(10s).has_value());
}

}  // namespace
}  // namespace e2e
