// Stand-in for netsh.exe: "advfirewall firewall" show, add and delete of
// rules by name over the simulated firewall, with netsh's exit codes (0 for
// success, 1 when no rule matches). Only the exact argument lists the adapter
// uses are accepted; anything else fails with a "sim:" message and code 99.
#include <algorithm>

#include "sim/faults.h"
#include "sim/state.h"

namespace {

using sim::die;

// Goes out together with exit code 1, for show and delete alike.
constexpr std::string_view kNoMatch = "\r\nNo rules match the specified criteria.\r\n";
constexpr std::string_view kOk = "Ok.\r\n\r\n";
constexpr std::string_view kDescriptionHead = "description=Von Brandmauer-Posten (";
constexpr std::string_view kDescriptionTail = ") angelegt";

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const std::string& a : args) out += "[" + a + "]";
  return out;
}

// Empty both for another key and for an empty value. The callers pass arguments whose key
// checkArgs has already verified, so there it means an empty value.
std::string valueOf(const std::string& arg, std::string_view key) {
  return std::string_view(arg).starts_with(key) ? arg.substr(key.size()) : std::string();
}

// The command ("show", "add" or "delete") after checking the whole list.
std::string checkArgs(const std::vector<std::string>& a) {
  // die ends the process, so the code after a bad() relies on the check having passed. That is why
  // a[2] can be read below without another look at the size.
  const auto bad = [&] { die("netsh: unexpected arguments: " + joined(a)); };
  if (a.size() < 5 || a[0] != "advfirewall" || a[1] != "firewall" || a[3] != "rule" ||
      !a[4].starts_with("name=")) {
    bad();
  }
  const std::string& cmd = a[2];
  if ((cmd == "show" || cmd == "delete") && a.size() == 5) return cmd;
  if (cmd != "add" || a.size() != 11) bad();
  const std::string& d = a[10];
  // The order of the arguments is fixed. The size comparison turns down a description with nothing
  // between head and tail, the shortest text that passes both of the checks before it.
  if (a[5] != "dir=out" || a[6] != "action=block" || !a[7].starts_with("program=") ||
      a[8] != "enable=yes" || a[9] != "profile=any" || !d.starts_with(kDescriptionHead) ||
      !d.ends_with(kDescriptionTail) ||
      d.size() == kDescriptionHead.size() + kDescriptionTail.size()) {
    bad();
  }
  return cmd;
}

// Anything but "out" is shown as In and anything but "block" as Allow.
std::string showText(const std::vector<sim::FirewallRule>& matches) {
  std::string out;
  for (const sim::FirewallRule& r : matches) {
    out +=
        "\r\nRule Name:                            " + r.name +
        "\r\n----------------------------------------------------------------------" +
        "\r\nEnabled:                              " + (r.enabled ? "Yes" : "No") +
        "\r\nDirection:                            " + (r.dir == "out" ? "Out" : "In") +
        "\r\nProfiles:                             Domain,Private,Public" +
        "\r\nAction:                               " + (r.action == "block" ? "Block" : "Allow") +
        "\r\n";
  }
  return out + "Ok.\r\n\r\n";
}

}  // namespace

int simMain(const std::vector<std::string>& args) {
  const sim::State state = sim::State::fromEnv();
  const std::string cmd = checkArgs(args);
  state.recordCall("netsh", args);
  const sim::Fault fault = state.fault(cmd);
  // Waits before the lock is taken, so a slow operation does not hold up other processes that need
  // the state.
  sim::delay(state, cmd, fault);

  const std::string name = valueOf(args[4], "name=");
  std::string out;
  int code = 0;
  {
    // Held from reading the rules to writing them back; otherwise two processes adding at the same
    // time could each save a list without the other's rule.
    sim::Lock lock(state);
    std::vector<sim::FirewallRule> rules = state.rules();
    const auto named = [&](const sim::FirewallRule& r) { return r.name == name; };
    const auto count = std::count_if(rules.begin(), rules.end(), named);
    if (cmd == "show") {
      std::vector<sim::FirewallRule> matches;
      std::copy_if(rules.begin(), rules.end(), std::back_inserter(matches), named);
      out = count ? showText(matches) : std::string(kNoMatch);
      code = count ? 0 : 1;
    } else if (cmd == "delete") {
      // The count was taken before this erase, so two rules of the same name give "Deleted 2
      // rule(s)."
      std::erase_if(rules, named);
      out = count ? "\r\nDeleted " + std::to_string(count) + " rule(s).\r\n" + std::string(kOk)
                  : std::string(kNoMatch);
      code = count ? 0 : 1;
    } else {
      // Adding does not look for an existing rule of that name, so names can repeat. Fields not
      // set here keep the defaults of FirewallRule.
      sim::FirewallRule r;
      r.name = name;
      r.program = valueOf(args[7], "program=");
      r.description = valueOf(args[10], "description=");
      rules.push_back(std::move(r));
      out = std::string(kOk);
    }
    // A failing netsh changes nothing.
    if (cmd != "show" && !fault.noop && fault.exitCode.value_or(code) == 0) state.setRules(rules);
  }
  return sim::answer(fault, out, code);
}
