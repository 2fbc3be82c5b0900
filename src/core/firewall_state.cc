// The firewall's verdict: judged from Windows' answer, kept for the scans,
// and asked again when the firewall's policy changes.
#include "core/firewall_state.h"

#include <vector>

#include "text/json_writer.h"

namespace core {
namespace {

using State = Enforcement::State;

// "„A“", "„A“ und „B“", "„A“, „B“ und „C“".
std::string quotedList(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    // With three names, i = 1 adds ", " and i = 2, the last, adds " und "; two names get only "
    // und ".
    if (i > 0) out += i + 1 == names.size() ? " und " : ", ";
    out += "„" + names[i] + "“";
  }
  return out;
}

// The profiles' names as Windows-Sicherheit shows them.
std::string profileNames(uint32_t profiles) {
  std::vector<std::string> names;
  if (profiles & os::kDomainProfile) names.push_back("Domänennetzwerk");
  if (profiles & os::kPrivateProfile) names.push_back("Privates Netzwerk");
  if (profiles & os::kPublicProfile) names.push_back("Öffentliches Netzwerk");
  return quotedList(names);
}

// Masking with the value less one clears the lowest set bit, so something is left only when two or
// more profiles are set: 6 & 5 = 4 gives true, 4 & 3 = 0 gives false. Zero gives false too.
bool several(uint32_t profiles) { return (profiles & (profiles - 1)) != 0; }

// Needs at least one owner, which judgeFirewall checks before calling; the verb follows their
// number.
std::string ownedReason(const std::vector<std::string>& owners) {
  const std::string names = quotedList(owners);
  return names + (owners.size() > 1 ? " haben" : " hat") +
         " die Firewall-Regeln von Windows übernommen – Sperren wirken nicht, solange die "
         "Windows-Firewall ihre Regeln nicht selbst durchsetzt. Programme stattdessen in " +
         names + " sperren oder dort die Firewall ausschalten, damit Windows wieder übernimmt.";
}

std::string offReason(uint32_t off, bool groupPolicy) {
  const std::string where = several(off) ? "für die aktiven Netzwerke" : "für das aktive Netzwerk";
  // A policy's text points to whoever manages the policies instead of the settings page named
  // below.
  if (groupPolicy) {
    return "Eine Gruppenrichtlinie schaltet die Windows-Firewall " + where +
           " aus – Sperren wirken erst, wenn sie wieder eingeschaltet ist. Einschalten kann sie "
           "nur, wer die Richtlinien dieses Computers verwaltet.";
  }
  return "Die Windows-Firewall ist " + where +
         " ausgeschaltet – Sperren wirken erst, wenn sie wieder eingeschaltet ist. Einschalten "
         "unter Windows-Sicherheit › Firewall- & Netzwerkschutz › " +
         profileNames(off) + ".";
}

// `error` is used only for unknown; refresh() passes "" when Windows answered.
std::string describe(const Enforcement& e, const std::string& error) {
  switch (e.state) {
    case State::enforced:
      return "Windows-Firewall setzt die Sperren durch";
    case State::notEnforced:
      return "Windows-Firewall setzt die Sperren nicht durch: " + e.reason;
    case State::unknown:
      break;
  }
  return "Ob die Windows-Firewall die Sperren durchsetzt, sagt Windows nicht: " + error;
}

}  // namespace

Enforcement judgeFirewall(const os::FirewallFacts& facts) {
  // Owners are judged first, so a firewall that is also off is still reported as taken over by
  // them.
  if (!facts.ruleOwners.empty()) return {State::notEnforced, ownedReason(facts.ruleOwners)};
  const uint32_t all = os::kDomainProfile | os::kPrivateProfile | os::kPublicProfile;
  // Bits outside the three profiles are dropped before the test for none. With current = 0 and
  // enabled = private | public, `used` is all three and `off` is the domain profile.
  const uint32_t used = facts.current & all ? facts.current & all : all;
  const uint32_t off = used & ~facts.enabled;
  if (off) return {State::notEnforced, offReason(off, facts.groupPolicy)};
  return {State::enforced, ""};
}

FirewallWatch::FirewallWatch(Ask ask, Log log) : ask_(std::move(ask)), log_(std::move(log)) {}

void FirewallWatch::refresh() {
  if (!ask_) return;
  const Result<os::FirewallFacts> facts = ask_();
  // A failed question replaces an earlier verdict with unknown instead of keeping it.
  const Enforcement now = facts.ok() ? judgeFirewall(facts.value()) : Enforcement{};
  bool changed = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // asked_ makes the first answer count as a change, even an unknown that equals the initial
    // current_.
    changed = !asked_ || !(current_ == now);
    asked_ = true;
    current_ = now;
  }
  // Logged after the lock is released and from local values, so a slow log holds up no scan and
  // may itself call current().
  if (changed && log_) log_(describe(now, facts.ok() ? "" : facts.message()));
}

Enforcement FirewallWatch::current() const {
  std::lock_guard<std::mutex> lock(mu_);
  return current_;
}

void followFirewall(FirewallWatch& watch,
                    const std::function<Result<bool>(std::chrono::milliseconds)>& wait,
                    const std::function<void(std::string_view)>& log) {
  for (;;) {
    const Result<bool> changed = wait(kFirewallRecheck);
    if (!changed.ok()) {
      if (log) log("Firewall-Richtlinie nicht mehr beobachtbar: " + changed.message());
      return;
    }
    // Reached for true and false alike: a wait that ended quietly asks again just as a change
    // does.
    watch.refresh();
  }
}

std::string unenforcedJson(const Enforcement& e) {
  // Enforced needs no branch of its own: its empty reason comes out as an empty JSON string.
  if (e.state == State::unknown) return "null";
  std::string out;
  json::appendString(out, e.reason);
  return out;
}

}  // namespace core
