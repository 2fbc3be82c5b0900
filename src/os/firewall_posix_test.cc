// The firewall of the simulated machine: firewall.json read as Windows would
// answer, each question counted; the policy's watch follows the file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "os/firewall.h"
#include "os/process.h"
#include "os/registry_watch.h"
#include "tests/support/sim_state_test.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Drives readFirewall and RegistryWatch through files in dir_, the folder they are expected to
// read as the simulated machine. A test puts a firewall.json in place with state(), asks, and
// compares the answer or the error text. The first test also uses asks(), which counts the lines
// readFirewall appends to firewall-asks.txt. The last one replaces the file while a watch is open.
class SimFirewallTest : public SimStateTest {
 protected:
  // Written aside and renamed into place, as the tests of the program do.
  void state(const std::string& json) {
    // The temporary stream is destroyed at the end of this statement, so the JSON is flushed and
    // closed before the rename swaps it in as a whole.
    std::ofstream(dir_ / "firewall.tmp", std::ios::binary) << json;
    fs::rename(dir_ / "firewall.tmp", dir_ / "firewall.json");
  }
  size_t asks() {
    // Before the first question there is no such file; the stream then yields no text and the
    // count is 0.
    std::ifstream in(dir_ / "firewall-asks.txt", std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    return size_t(std::count(text.begin(), text.end(), '\n'));
  }
};

TEST_F(SimFirewallTest, AnswersWhatTheStateFileSaysAndCountsEachQuestion) {
  constexpr uint32_t all = os::kDomainProfile | os::kPrivateProfile | os::kPublicProfile;
  struct Case {
    const char* json;
    uint32_t current, enabled;
    bool groupPolicy;
    std::vector<std::string> owners;
  } cases[] = {
      {R"({})", 0, all, false, {}},
      {R"({"current":["private"],"profiles":{"private":false}})",
       os::kPrivateProfile,
       all & ~os::kPrivateProfile,
       false,
       {}},
      {R"({"current":["domain","public"],"profiles":{"domain":false,"public":true},
           "groupPolicy":true})",
       os::kDomainProfile | os::kPublicProfile,
       all & ~os::kDomainProfile,
       true,
       {}},
      {R"({"current":["public"],"ruleOwners":["Beispiel Security","Zwei"]})",
       os::kPublicProfile,
       all,
       false,
       {"Beispiel Security", "Zwei"}},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    state(c.json);
    auto facts = os::readFirewall();
    // The log is appended to and not cleared between cases, so the expected count climbs from 1 to
    // 4.
    EXPECT_EQ(asks(), ++n);
    ASSERT_TRUE(facts.ok()) << c.json << ": " << facts.message();
    EXPECT_EQ(facts.value().current, c.current) << c.json;
    // With all = 1 | 2 | 4 = 7, switching the private profile off in the second case leaves 7 & ~2
    // = 5.
    EXPECT_EQ(facts.value().enabled, c.enabled) << c.json;
    EXPECT_EQ(facts.value().groupPolicy, c.groupPolicy) << c.json;
    EXPECT_EQ(facts.value().ruleOwners, c.owners) << c.json;
  }
}

TEST_F(SimFirewallTest, AWindowsThatCannotTellIsAnErrorWithItsText) {
  struct Case {
    const char* json;  // null: no file
    const char* error;
  } cases[] = {
      {nullptr, "Der simulierte Rechner nennt keinen Zustand der Firewall"},
      {R"({"unanswered":"Klasse nicht registriert"})", "Klasse nicht registriert"},
      {R"([1])", "firewall.json ist kein JSON-Objekt"},
      {R"({"current":["büro"]})", "firewall.json: unbekanntes Profil \"büro\""},
  };
  for (const Case& c : cases) {
    // The null case has to stay first: nothing in the loop deletes firewall.json, so after any
    // other case the file would exist.
    if (c.json) state(c.json);
    auto facts = os::readFirewall();
    ASSERT_FALSE(facts.ok()) << c.error;
    EXPECT_EQ(facts.message(), c.error);
  }
  os::setEnv("BMP_SIM_STATE", "");
  EXPECT_EQ(os::readFirewall().message(), "Dieses System hat keine Windows-Firewall");
}

TEST_F(SimFirewallTest, ThePolicyWatchSeesEachNewStateFile) {
  EXPECT_FALSE(os::RegistryWatch::open(os::kFirewallRulesKey).ok());
  state(R"({"current":["private"]})");
  auto watch = os::RegistryWatch::open(os::kFirewallPolicyKey);
  ASSERT_TRUE(watch.ok()) << watch.message();
  // A wait that runs out is a successful result holding false, not an error; the state written
  // before the watch was opened must not count as a change.
  auto quiet = watch.value()->wait(120ms);
  ASSERT_TRUE(quiet.ok());
  EXPECT_FALSE(quiet.value());
  state(R"({"current":["private"],"profiles":{"private":false}})");
  // The file was replaced before this wait starts, so the watch must also notice what happened
  // between two waits.
  auto changed = watch.value()->wait(10s);
  ASSERT_TRUE(changed.ok());
  EXPECT_TRUE(changed.value());
  EXPECT_FALSE(watch.value()->wait(0ms).value()) << "one change, told once";
}

}  // namespace
