// Whether Windows Firewall enforces its rules right now: the network
// profiles in use, the profiles whose firewall is on, and the products that
// took the firewall's rules over. firewall_win32.cc and firewall_posix.cc.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/result.h"

namespace os {

// The firewall's network profiles, one bit each, as Windows numbers them.
inline constexpr uint32_t kDomainProfile = 1;
inline constexpr uint32_t kPrivateProfile = 2;
inline constexpr uint32_t kPublicProfile = 4;

// What Windows says of its firewall.
struct FirewallFacts {
  uint32_t current = 0;      // the profiles of the networks in use
  uint32_t enabled = 0;      // the profiles whose firewall is on, Group Policy included
  bool groupPolicy = false;  // a Group Policy decides over the local settings
  // The display names of the products registered as the owner of the
  // firewall's rules: while one is, Windows Firewall leaves its rules to it.
  std::vector<std::string> ruleOwners;
};

// Asks Windows (the firewall's own objects, INetFwPolicy2 and
// INetFwProducts, from the system folder). An error when it cannot tell: the
// objects are missing (Wine may not have them) or a question fails. Costs a
// few calls into the firewall service, so callers ask when the policy
// changed, not on every scan. Other systems ask the simulated machine of
// $BMP_SIM_STATE (its file firewall.json, sim/README.md), which counts each
// question as a line of firewall-asks.txt.
Result<FirewallFacts> readFirewall();

}  // namespace os
