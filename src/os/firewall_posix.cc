// The firewall of the simulated machine: the state folder ($BMP_SIM_STATE)
// says in firewall.json what Windows would answer:
//
//   {"current": ["private"],
//    "profiles": {"domain": true, "private": false, "public": true},
//    "groupPolicy": false, "ruleOwners": ["Beispiel Security"]}
//
// "current" names the profiles in use; "profiles" whether the firewall is
// on for each (a profile left out is on); "unanswered": TEXT stands for a
// Windows that cannot tell, with TEXT as its error. Without the file, or
// without a simulated machine, nobody can tell. Each question adds a line
// to firewall-asks.txt, so a test sees how often the program asked.
#include <boost/json.hpp>
#include <fstream>
#include <iterator>

#include "os/files.h"
#include "os/firewall.h"
#include "os/process.h"

namespace os {
namespace {

namespace bj = boost::json;

constexpr struct {
  const char* name;
  uint32_t bit;
} kProfiles[] = {
    {"domain", kDomainProfile}, {"private", kPrivateProfile}, {"public", kPublicProfile}};

Result<uint32_t> profileBit(const bj::value& v) {
  for (const auto& p : kProfiles) {
    if (v.is_string() && v.get_string() == p.name) return p.bit;
  }
  return fail("firewall.json: unbekanntes Profil " + bj::serialize(v));
}

Result<FirewallFacts> factsOf(const bj::object& o) {
  if (const bj::value* why = o.if_contains("unanswered")) {
    return fail(why->is_string() ? std::string(why->get_string()) : bj::serialize(*why));
  }
  FirewallFacts facts;
  facts.enabled = kDomainProfile | kPrivateProfile | kPublicProfile;
  if (const bj::value* current = o.if_contains("current"); current && current->is_array()) {
    for (const bj::value& v : current->get_array()) {
      auto bit = profileBit(v);
      if (!bit.ok()) return Error{bit.error()};
      facts.current |= bit.value();
    }
  }
  if (const bj::value* profiles = o.if_contains("profiles"); profiles && profiles->is_object()) {
    for (const auto& p : kProfiles) {
      const bj::value* on = profiles->get_object().if_contains(p.name);
      if (on && on->is_bool() && !on->get_bool()) facts.enabled &= ~p.bit;
    }
  }
  const bj::value* policy = o.if_contains("groupPolicy");
  facts.groupPolicy = policy && policy->is_bool() && policy->get_bool();
  if (const bj::value* owners = o.if_contains("ruleOwners"); owners && owners->is_array()) {
    for (const bj::value& v : owners->get_array()) {
      if (v.is_string()) facts.ruleOwners.emplace_back(v.get_string());
    }
  }
  return facts;
}

}  // namespace

Result<FirewallFacts> readFirewall() {
  const std::string state = getEnv("BMP_SIM_STATE");
  if (state.empty()) return fail("Dieses System hat keine Windows-Firewall");
  std::ofstream(joinPath(state, "firewall-asks.txt"), std::ios::binary | std::ios::app) << "ask\n";
  std::ifstream in(joinPath(state, "firewall.json"), std::ios::binary);
  if (!in) return fail("Der simulierte Rechner nennt keinen Zustand der Firewall");
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  boost::system::error_code ec;
  bj::value all = bj::parse(text, ec);
  if (ec || !all.is_object()) return fail("firewall.json ist kein JSON-Objekt");
  return factsOf(all.get_object());
}

}  // namespace os
