// The machine's registry: changes below a key and when it was last written.
// registry_watch_win32.cc and registry_watch_posix.cc.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "base/result.h"

namespace os {

// Tells of changes below one key of the machine's registry
// (HKEY_LOCAL_MACHINE): of its values and of the keys beneath it, by anyone.
// Windows RegNotifyChangeKeyValue. Other systems have no registry, and
// open() fails there, except for kFirewallPolicyKey on the simulated machine
// of $BMP_SIM_STATE, whose changes are those of its firewall.json.
class RegistryWatch {
 public:
  // Watches `path` below HKEY_LOCAL_MACHINE ("SYSTEM\\..."), which must
  // exist; changes count from this call on.
  static Result<std::unique_ptr<RegistryWatch>> open(const std::string& path);
  virtual ~RegistryWatch() = default;

  // Waits up to `limit` for a change since open() or since the last wait
  // that saw one: true for a change, false when the time passed first. An
  // error when the system no longer watches; the watch is spent then.
  virtual Result<bool> wait(std::chrono::milliseconds limit) = 0;
};

// Where Windows keeps the firewall's own rules (those of the Windows Firewall
// console and of netsh), below HKEY_LOCAL_MACHINE: one value per rule.
inline constexpr char kFirewallRulesKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\"
    "FirewallRules";

// Where Windows keeps the firewall's policy, below HKEY_LOCAL_MACHINE: the
// settings of each network profile (whether the firewall is on) in keys
// beneath it, and the rules (kFirewallRulesKey).
inline constexpr char kFirewallPolicyKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy";

// When `path` below HKEY_LOCAL_MACHINE was last written: a value of it set,
// added or removed (Windows RegQueryInfoKeyW). Other systems have no
// registry; there the simulated machine of $BMP_SIM_STATE has the one key
// kFirewallRulesKey, whose values are its rules.json, written when that
// file last changed. An error when the key cannot be read.
Result<std::chrono::system_clock::time_point> registryKeyWritten(const std::string& path);

}  // namespace os
