// The firewall's verdict: judged from Windows' facts, kept and logged by the
// watch, asked again only when the policy's watch says so or its wait ends.
#include "core/firewall_state.h"

#include <gtest/gtest.h>

#include <deque>

namespace core {
namespace {

using State = Enforcement::State;
using os::kDomainProfile;
using os::kPrivateProfile;
using os::kPublicProfile;
// Every profile bit; the cases clear single bits from it to switch the firewall off for one
// profile.
constexpr uint32_t kAll = kDomainProfile | kPrivateProfile | kPublicProfile;

// The whole text for the private network, shared by the judging case and the watch's log test, so
// a change of wording in offReason() must be made here too.
const char kOffPrivate[] =
    "Die Windows-Firewall ist für das aktive Netzwerk ausgeschaltet – Sperren wirken erst, wenn "
    "sie wieder eingeschaltet ist. Einschalten unter Windows-Sicherheit › Firewall- & "
    "Netzwerkschutz › „Privates Netzwerk“.";

// Each case fills the facts in the order profiles in use, profiles switched on, Group Policy,
// owners of the rules. The reasons are compared as whole texts, which also checks singular and
// plural, the quoting and the order of the names.
TEST(JudgeFirewallTest, OffForAProfileInUseOrAnOwnerOfTheRulesMeansNotEnforced) {
  struct Case {
    const char* what;
    os::FirewallFacts facts;
    State state;
    std::string reason;
  } cases[] = {
      {"on everywhere", {kPrivateProfile, kAll, false, {}}, State::enforced, ""},
      {"off only for a profile not in use",
       {kPrivateProfile, kPrivateProfile, false, {}},
       State::enforced,
       ""},
      {"off for the private network in use",
       {kPrivateProfile, kAll & ~kPrivateProfile, false, {}},
       State::notEnforced,
       kOffPrivate},
      {"off for one of two networks in use",
       {kPrivateProfile | kPublicProfile, kAll & ~kPublicProfile, false, {}},
       State::notEnforced,
       "Die Windows-Firewall ist für das aktive Netzwerk ausgeschaltet – Sperren wirken erst, "
       "wenn sie wieder eingeschaltet ist. Einschalten unter Windows-Sicherheit › Firewall- & "
       "Netzwerkschutz › „Öffentliches Netzwerk“."},
      {"off for both networks in use",
       {kDomainProfile | kPublicProfile, 0, false, {}},
       State::notEnforced,
       "Die Windows-Firewall ist für die aktiven Netzwerke ausgeschaltet – Sperren wirken erst, "
       "wenn sie wieder eingeschaltet ist. Einschalten unter Windows-Sicherheit › Firewall- & "
       "Netzwerkschutz › „Domänennetzwerk“ und „Öffentliches Netzwerk“."},
      {"no profile named in use: every profile counts",
       {0, kAll & ~kDomainProfile, false, {}},
       State::notEnforced,
       "Die Windows-Firewall ist für das aktive Netzwerk ausgeschaltet – Sperren wirken erst, "
       "wenn sie wieder eingeschaltet ist. Einschalten unter Windows-Sicherheit › Firewall- & "
       "Netzwerkschutz › „Domänennetzwerk“."},
      {"switched off by a Group Policy",
       {kDomainProfile, kAll & ~kDomainProfile, true, {}},
       State::notEnforced,
       "Eine Gruppenrichtlinie schaltet die Windows-Firewall für das aktive Netzwerk aus – "
       "Sperren wirken erst, wenn sie wieder eingeschaltet ist. Einschalten kann sie nur, wer "
       "die Richtlinien dieses Computers verwaltet."},
      {"a Group Policy that keeps it on", {kDomainProfile, kAll, true, {}}, State::enforced, ""},
      {"another product owns the rules",
       {kPrivateProfile, kAll, false, {"Beispiel Security"}},
       State::notEnforced,
       "„Beispiel Security“ hat die Firewall-Regeln von Windows übernommen – Sperren wirken "
       "nicht, solange die Windows-Firewall ihre Regeln nicht selbst durchsetzt. Programme "
       "stattdessen in „Beispiel Security“ sperren oder dort die Firewall ausschalten, damit "
       "Windows wieder übernimmt."},
      {"two owners, and the firewall off as well",
       {kPrivateProfile, 0, false, {"A", "B"}},
       State::notEnforced,
       "„A“ und „B“ haben die Firewall-Regeln von Windows übernommen – Sperren wirken nicht, "
       "solange die Windows-Firewall ihre Regeln nicht selbst durchsetzt. Programme stattdessen "
       "in „A“ und „B“ sperren oder dort die Firewall ausschalten, damit Windows wieder "
       "übernimmt."},
  };
  for (const Case& c : cases) {
    const Enforcement e = judgeFirewall(c.facts);
    // `what` names the failing case, since all of them share these two lines.
    EXPECT_EQ(e.state, c.state) << c.what;
    EXPECT_EQ(e.reason, c.reason) << c.what;
  }
}

// A stand-in for Windows that answers from a queue and counts the questions.
struct Answers {
  // Must hold an answer before the first question, because front() of an empty deque is undefined.
  std::deque<Result<os::FirewallFacts>> queue;
  int asked = 0;
  FirewallWatch::Ask ask() {
    // The callback keeps a pointer to this object, so Answers has to outlive the watch and stay
    // where it is; the tests declare it before the watch for that reason.
    return [this]() -> Result<os::FirewallFacts> {
      ++asked;
      Result<os::FirewallFacts> next = queue.front();
      // The last answer stays in the queue and is given again to any further question, so the
      // queue never runs empty.
      if (queue.size() > 1) queue.pop_front();
      return next;
    };
  }
};

// Both differ only in the private profile's enabled bit, the one in use, so swapping them turns
// the verdict.
const os::FirewallFacts kOn{kPrivateProfile, kAll, false, {}};
const os::FirewallFacts kOff{kPrivateProfile, kAll & ~kPrivateProfile, false, {}};

// Five questions bring three verdicts: unknown twice, not enforced twice, enforced once. Each pair
// checks that a repeated verdict adds no line, and the log therefore grows 1, 2, 3.
TEST(FirewallWatchTest, IsUnknownUntilAskedAndLogsEachChangeOfTheVerdictOnce) {
  Answers windows;
  windows.queue = {fail("E_NOTIMPL"), fail("E_NOTIMPL"), kOff, kOff, kOn};
  std::vector<std::string> log;
  // The text is copied into the vector, because a string_view would dangle once refresh() has
  // dropped the string it built.
  FirewallWatch watch(windows.ask(), [&](std::string_view l) { log.emplace_back(l); });
  EXPECT_EQ(watch.current().state, State::unknown);
  // Building the watch asks nothing; only refresh() does.
  EXPECT_EQ(windows.asked, 0);

  watch.refresh();
  watch.refresh();
  // The default Enforcement is unknown with an empty reason: the error text goes to the log and
  // not into the verdict.
  EXPECT_EQ(watch.current(), Enforcement{});
  // The first unknown is logged although it equals the verdict the watch began with; the second is
  // no change. ASSERT stops the test here, so log[0] is read only when it exists.
  ASSERT_EQ(log.size(), 1u) << "one line for a Windows that cannot tell, however often asked";
  EXPECT_EQ(log[0],
            "Ob die Windows-Firewall die Sperren durchsetzt, sagt Windows nicht: E_NOTIMPL");

  watch.refresh();
  watch.refresh();
  // Compares state and reason together through the defaulted operator==, so a changed reason would
  // count as a changed verdict as well.
  EXPECT_EQ(watch.current(), (Enforcement{State::notEnforced, kOffPrivate}));
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[1], std::string("Windows-Firewall setzt die Sperren nicht durch: ") + kOffPrivate);

  watch.refresh();
  EXPECT_EQ(watch.current(), (Enforcement{State::enforced, ""}));
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2], "Windows-Firewall setzt die Sperren durch");
  // Every refresh() asked once, also those that logged nothing, and current() asked never.
  EXPECT_EQ(windows.asked, 5);
}

// An empty Ask makes refresh() return before it touches the verdict or the log, so not even the
// first-answer line appears.
TEST(FirewallWatchTest, WithoutAnyoneToAskStaysUnknownAndSilent) {
  std::vector<std::string> log;
  FirewallWatch watch({}, [&](std::string_view l) { log.emplace_back(l); });
  watch.refresh();
  EXPECT_EQ(watch.current().state, State::unknown);
  EXPECT_TRUE(log.empty());
}

TEST(FollowFirewallTest, AsksAgainAfterAChangeOrAQuietRecheckAndStopsWhenTheWatchFails) {
  Answers windows;
  // One answer for each refresh expected: off after the change, on after the quiet recheck.
  windows.queue = {kOff, kOn};
  std::vector<std::string> log;
  FirewallWatch watch(windows.ask(), [&](std::string_view l) { log.emplace_back(l); });
  // One entry per call of `wait`: a change, a limit reached without one, then the failure that has
  // to end the loop.
  std::vector<Result<bool>> waits = {true, false, fail("Schlüssel gelöscht")};
  std::vector<std::chrono::milliseconds> limits;
  size_t next = 0;
  followFirewall(
      watch,
      [&](std::chrono::milliseconds limit) {
        limits.push_back(limit);
        // Reads past the end on a fourth call, so the loop must return on the third.
        return waits[next++];
      },
      [&](std::string_view l) { log.emplace_back(l); });
  // The failure ended the loop at once, with no further wait.
  EXPECT_EQ(next, 3u);
  // Only the change and the quiet recheck asked; the failed wait did not.
  EXPECT_EQ(windows.asked, 2);
  // The second answer is in force, which shows that the quiet recheck refreshed too and not only
  // the change.
  EXPECT_EQ(watch.current().state, State::enforced);
  // The limit arrives in milliseconds and compares equal to the constant in minutes: 300000 ms is
  // 5 min.
  for (auto limit : limits) EXPECT_EQ(limit, kFirewallRecheck);
  // back() needs a line to read. The watch's own two verdict lines stand before it in the same
  // vector.
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Firewall-Richtlinie nicht mehr beobachtbar: Schlüssel gelöscht");
}

TEST(UnenforcedJsonTest, ReasonWhenNotEnforcedEmptyWhenEnforcedNullWhenUnknown) {
  EXPECT_EQ(unenforcedJson({}), "null");
  EXPECT_EQ(unenforcedJson({State::enforced, ""}), "\"\"");
  // The quotes inside the reason come out escaped, while the dash passes through as it is.
  EXPECT_EQ(unenforcedJson({State::notEnforced, "Aus – \"so\""}), "\"Aus – \\\"so\\\"\"");
}

}  // namespace
}  // namespace core
