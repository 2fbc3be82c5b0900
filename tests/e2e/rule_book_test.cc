// The rule book end to end: one refresh of the page costs one rule listing,
// and a restart shows the rules kept from the last run at once when the
// firewall's rule store was not written since, and waits for a listing when
// it was, or when the kept book is damaged.
#include <boost/json.hpp>
#include <fstream>
#include <map>
#include <thread>

#include "core/rule_naming.h"
#include "tests/e2e/program.h"
#include "tests/support/wine.h"

namespace e2e {
namespace {

namespace json = boost::json;

const std::string kMail = "C:\\Programme\\Post\\Post.exe";
const std::string kSync = "C:\\Programme\\Abgleich\\Abgleich.exe";

sim::FirewallRule blockOf(const std::string& program) {
  sim::FirewallRule r;
  r.name = core::ruleName(program);
  r.program = program;
  return r;
}

core::rawConn row(int pid, const std::string& path, const std::string& remote) {
  core::rawConn r;
  r.PID = pid;
  r.Name = std::string(1, 'p');
  r.Path = path;
  r.Remote = remote;
  r.Port = 443;
  return r;
}

// Listings of the firewall's rules the machine has run so far.
size_t listings(const Machine& m) {
  size_t n = 0;
  for (const auto& call : m.state().calls("powershell")) n += !call.empty() && call[0] == "rules";
  return n;
}

// Sets the simulated rule store's last write back by an hour, as if nobody
// had changed a rule for that long.
void storeUnchangedForAnHour(const Machine& m) {
  const fs::path rules = u8(m.state().folder()) / "rules.json";
  fs::last_write_time(rules, fs::file_time_type::clock::now() - 1h);
}

class Running {
 public:
  explicit Running(const Machine& m) : instance_(m, {"-nobrowser"}) {
    url_ = openPage(instance_.urlLine());
  }
  ~Running() {
    (void)http(url_.host, "POST", "/api/quit", url_.token);
    (void)instance_.exit(20s);
  }
  bool started() const { return !url_.token.empty(); }
  Reply get(const std::string& target) { return http(url_.host, "GET", target, url_.token); }

  // One refresh as the page sends it: the scan, then the rules and the
  // history side by side, all three with the refresh's id.
  struct Replies {
    Reply scan, rules, history;
  };
  Replies send(const std::string& id, bool automatic = false) {
    const std::string q = "?refresh=" + id + (automatic ? "&auto=1" : "");
    Replies out;
    out.scan = get("/api/scan" + q);
    std::thread side([&] { out.rules = get("/api/rules" + q); });
    out.history = get("/api/history" + q);
    side.join();
    return out;
  }

  // A refresh that succeeds in all three requests; the scan's "blocked" by
  // path.
  std::map<std::string, bool> refresh(const std::string& id, bool automatic = false) {
    const Replies r = send(id, automatic);
    EXPECT_EQ(r.scan.status, 200) << r.scan.body;
    EXPECT_EQ(r.rules.status, 200) << r.rules.body;
    EXPECT_EQ(r.history.status, 200) << r.history.body;
    return blocked(r.scan);
  }

  static std::map<std::string, bool> blocked(const Reply& scan) {
    std::map<std::string, bool> out;
    if (scan.status != 200) return out;
    const json::value reply = json::parse(scan.body);
    for (const json::value& app : reply.at("apps").as_array()) {
      out[json::value_to<std::string>(app.at("path"))] = app.at("blocked").as_bool();
    }
    return out;
  }

 private:
  Instance instance_;
  Url url_;
};

Machine& administered(Machine& m) {
  m.state().setAdmin(true);
  m.state().setConnections(
      std::vector<core::rawConn>{row(processIdOf(kMail), kMail, "203.0.113.5"),
                                 row(processIdOf(kSync), kSync, "198.51.100.7")});
  m.state().setRules({blockOf(kSync)});
  return m;
}

TEST(RuleBookFlow, TheFirstLoadAndEachRefreshListTheRulesOnce) {
  Machine m;
  administered(m);
  Running run(m);
  ASSERT_TRUE(run.started());
  EXPECT_EQ(run.refresh("seite-1")[kSync], true);
  EXPECT_EQ(listings(m), 1u) << "the first load";
  for (const std::string id : {"seite-2", "seite-3"}) {
    EXPECT_EQ(run.refresh(id)[kSync], true);
  }
  EXPECT_EQ(listings(m), 3u) << "two presses of \"Aktualisieren\"";
  // A malformed refresh id is refused, not taken for none.
  EXPECT_EQ(run.get("/api/rules?refresh=a%20b").status, 400);
  EXPECT_EQ(run.get("/api/scan?refresh=" + std::string(65, 'a')).status, 400);
}

// A listing that fails answers the rules with its error, never with the
// last good listing as if it were current; that one still marks the blocked
// programs of the scan and the history until a listing succeeds again.
TEST(RuleBookFlow, AFailedListingIsTheRulesErrorWhileTheLastGoodOneMarksTheBlocks) {
  Machine m;
  administered(m);
  Running run(m);
  ASSERT_TRUE(run.started());
  ASSERT_EQ(run.refresh("seite-1")[kSync], true);
  sim::Fault refused;
  refused.exitCode = 1;
  refused.clixml = {"Get-NetFirewallRule : Zugriff verweigert",
                    "+ CategoryInfo : PermissionDenied"};
  m.state().setFault("rules", refused);
  for (const bool automatic : {false, true}) {
    SCOPED_TRACE(automatic ? "automatic refresh" : "Aktualisieren");
    const Running::Replies r = run.send(automatic ? "seite-3" : "seite-2", automatic);
    EXPECT_EQ(r.rules.status, 500);
    EXPECT_EQ(r.rules.body, "{\"error\":\"Get-NetFirewallRule : Zugriff verweigert\"}\n");
    ASSERT_EQ(r.scan.status, 200) << r.scan.body;
    EXPECT_EQ(Running::blocked(r.scan).at(kSync), true);
    EXPECT_EQ(Running::blocked(r.scan).at(kMail), false);
    ASSERT_EQ(r.history.status, 200) << r.history.body;
    EXPECT_NE(r.history.body.find("\"blocked\":true"), std::string::npos) << r.history.body;
  }
  EXPECT_NE(m.log().find("Regelliste fehlgeschlagen: Get-NetFirewallRule : Zugriff verweigert"),
            std::string::npos)
      << m.log();
  // The machine recovers: the next listing answers the rules again.
  m.state().clearFault("rules");
  m.state().setRules({blockOf(kSync), blockOf(kMail)});
  const auto shown = run.refresh("seite-4");
  EXPECT_EQ(shown.at(kMail), true);
  EXPECT_EQ(shown.at(kSync), true);
}

const char kNoKeptBookUnderWine[] =
    "Wine keeps no security descriptor of a folder, so the folder beside the history is refused "
    "there and nothing outlives a run";

// A first run that lists the rules and keeps them: the block of kSync.
void firstRun(Machine& m) {
  administered(m);
  storeUnchangedForAnHour(m);
  Running run(m);
  ASSERT_TRUE(run.started());
  ASSERT_EQ(run.refresh("erste")[kSync], true);
  ASSERT_TRUE(eventually([&] { return fs::exists(u8(m.historyFolder()) / "regeln.json"); }));
}

TEST(RuleBookFlow, ARestartWithNothingChangedShowsTheKeptRulesAtOnce) {
  if (underWine()) GTEST_SKIP() << kNoKeptBookUnderWine;
  Machine m;
  firstRun(m);
  // The listing of the second run hangs past its limit: only the kept book
  // can tell that kSync is blocked.
  sim::Fault hang;
  hang.delayMs = 120000;
  m.state().setFault("rules", hang);
  Running run(m);
  ASSERT_TRUE(run.started());
  const auto shown = run.refresh("zweite");
  EXPECT_EQ(shown.at(kSync), true);
  EXPECT_EQ(shown.at(kMail), false);
  // The listing that confirms the book runs behind it, and no other.
  EXPECT_TRUE(eventually([&] { return listings(m) == 2u; })) << listings(m);
  EXPECT_EQ(run.refresh("dritte", true).at(kSync), true)
      << "an automatic refresh takes the kept book while the listing hangs";
  EXPECT_EQ(listings(m), 2u);
}

TEST(RuleBookFlow, ARestartAfterAChangeWaitsForItsListing) {
  if (underWine()) GTEST_SKIP() << kNoKeptBookUnderWine;
  Machine m;
  firstRun(m);
  // Another program's console blocks kMail between the runs; the listing
  // takes a while.
  m.state().setRules({blockOf(kSync), blockOf(kMail)});
  sim::Fault slow;
  slow.delayMs = 1500;
  m.state().setFault("rules", slow);
  Running run(m);
  ASSERT_TRUE(run.started());
  const auto shown = run.refresh("zweite");
  EXPECT_EQ(shown.at(kMail), true) << "the kept book would show kMail free";
  EXPECT_EQ(shown.at(kSync), true);
  // The changed book is kept for the next start.
  EXPECT_TRUE(eventually([&] {
    std::ifstream in(u8(m.historyFolder()) / "regeln.json", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    return text.find(core::ruleName(kMail)) != std::string::npos;
  }));
}

TEST(RuleBookFlow, ADamagedKeptBookIsDroppedAndWrittenAnew) {
  if (underWine()) GTEST_SKIP() << kNoKeptBookUnderWine;
  const fs::path file = "regeln.json";
  struct Case {
    std::string what;
    std::function<std::string(const std::string&)> damage;
  } cases[] = {
      {"cut off", [](const std::string& t) { return t.substr(0, t.size() / 2); }},
      // Whole JSON, but a rule without its state: not a book.
      {"a rule without its state",
       [](std::string t) {
         const size_t at = t.find(",\"enabled\":true");
         return at == std::string::npos ? t : t.erase(at, 15);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Machine m;
    firstRun(m);
    const fs::path kept = u8(m.historyFolder()) / file;
    std::string text;
    {
      std::ifstream in(kept, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    {
      std::ofstream out(kept, std::ios::binary | std::ios::trunc);
      out << c.damage(text);
    }
    sim::Fault slow;
    slow.delayMs = 1000;
    m.state().setFault("rules", slow);
    {
      Running run(m);
      ASSERT_TRUE(run.started());
      EXPECT_EQ(run.refresh("zweite").at(kSync), true);
      EXPECT_NE(m.log().find("Gemerkte Regeln verworfen: regeln.json beschädigt: "),
                std::string::npos)
          << m.log();
      // The listing writes the book anew.
      EXPECT_TRUE(eventually([&] {
        std::ifstream in(kept, std::ios::binary);
        const std::string now((std::istreambuf_iterator<char>(in)), {});
        return now.find(core::ruleName(kSync)) != std::string::npos &&
               now.find("\"enabled\"") != std::string::npos;
      }));
    }
  }
}

}  // namespace
}  // namespace e2e
