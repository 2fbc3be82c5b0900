// The firewall's state from Windows' own firewall objects. Where the system
// has them (Windows) the answer is checked for sense; where it lacks them or
// a question fails (Wine implements only part of them) the call says so with
// a text. Either way it returns.
#include <gtest/gtest.h>

#include <cstdio>

#include "os/firewall.h"

namespace {

TEST(FirewallWin32Test, AnswersOrSaysWhyItCannotAndNeverCrashes) {
  constexpr uint32_t all = os::kDomainProfile | os::kPrivateProfile | os::kPublicProfile;
  for (int round = 0; round < 2; ++round) {  // the second asks with the DLLs already bound
    auto facts = os::readFirewall();
    if (!facts.ok()) {
      EXPECT_FALSE(facts.message().empty());
      std::printf("readFirewall: unknown (%s)\n", facts.message().c_str());
      continue;
    }
    EXPECT_EQ(facts.value().current & ~all, 0u);
    EXPECT_EQ(facts.value().enabled & ~all, 0u);
    for (const std::string& owner : facts.value().ruleOwners) EXPECT_FALSE(owner.empty());
    std::printf("readFirewall: current %u, enabled %u, owners %zu\n", facts.value().current,
                facts.value().enabled, facts.value().ruleOwners.size());
  }
}

}  // namespace
