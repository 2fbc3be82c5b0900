// Whether Windows Firewall enforces the tool's rules: what the scan reply
// says of it, judged from what Windows told (os/firewall.h), asked at start
// and again when the firewall's policy changes, never by a scan itself.
#pragma once

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/firewall.h"

namespace core {

// The verdict the page shows.
struct Enforcement {
  enum class State {
    unknown,      // Windows could not tell, or has not been asked yet: no alarm
    enforced,     // the firewall is on for every network in use and owns its rules
    notEnforced,  // a rule of the tool would not act; `reason` says why
  };
  State state = State::unknown;
  // Why the rules do not act and what to do, in German; empty unless
  // notEnforced.
  std::string reason;
  bool operator==(const Enforcement&) const = default;
};

// The verdict on what Windows said: not enforced when another product owns
// the firewall's rules, or when the firewall is off for a profile in use
// (every profile, when Windows names none in use); enforced otherwise.
Enforcement judgeFirewall(const os::FirewallFacts& facts);

// The latest verdict, shared by the thread that asks and every scan.
class FirewallWatch {
 public:
  using Ask = std::function<Result<os::FirewallFacts>()>;
  using Log = std::function<void(std::string_view)>;

  // `ask` asks Windows (os::readFirewall); empty: nobody is asked, and the
  // verdict stays unknown.
  explicit FirewallWatch(Ask ask = {}, Log log = {});

  // Asks Windows once more and keeps the verdict. One log line when the
  // verdict changes: the reason when not enforced, that Windows could not
  // tell (with its error) when unknown.
  void refresh();

  // The verdict in force; unknown before the first refresh.
  Enforcement current() const;

 private:
  const Ask ask_;
  const Log log_;
  mutable std::mutex mu_;  // guards the two below; never held while asking
  Enforcement current_;
  bool asked_ = false;
};

// How long the firewall's state is taken as it was without a change seen:
// a new network, with a profile of its own, changes nothing in the registry.
inline constexpr std::chrono::minutes kFirewallRecheck{5};

// Asks again after every change of the firewall's policy that `wait` tells
// of and after every kFirewallRecheck without one; the caller asked once
// after opening the watch. `wait` waits
// up to its limit and tells whether the policy changed
// (os::RegistryWatch::wait of kFirewallPolicyKey). Returns when `wait`
// fails, after one log line; the caller then asks by the clock alone.
void followFirewall(FirewallWatch& watch,
                    const std::function<Result<bool>(std::chrono::milliseconds)>& wait,
                    const std::function<void(std::string_view)>& log);

// The verdict as the scan reply's member "unenforced" has it: the reason
// (a JSON string) when not enforced, "" when enforced, null when unknown.
std::string unenforcedJson(const Enforcement& e);

}  // namespace core
