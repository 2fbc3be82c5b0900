#include "windows/netsh.h"

#include <condition_variable>
#include <mutex>
#include <set>

#include "core/block_policy.h"
#include "core/platform.h"
#include "os/child.h"
#include "os/console_text.h"
#include "windows/run_child.h"
#include "windows/system_programs.h"
#include "windows/text.h"

namespace windows {

namespace {

std::string netshError(const NetshRun& run) {
  return "netsh Fehler (Code " + std::to_string(run.code) + "): " + shorten(run.output);
}

// Serialises addBlock per rule name: the show-add-show sequence of one call
// never interleaves with another for the same name, which would create the
// rule twice. Different names run side by side.
class NameLocks {
 public:
  class Held {
   public:
    Held(NameLocks& locks, const std::string& name) : locks_(locks), name_(name) {
      std::unique_lock<std::mutex> lock(locks_.mu_);
      locks_.cv_.wait(lock, [&] { return !locks_.busy_.contains(name_); });
      locks_.busy_.insert(name_);
    }
    ~Held() {
      {
        std::lock_guard<std::mutex> lock(locks_.mu_);
        locks_.busy_.erase(name_);
      }
      locks_.cv_.notify_all();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;

   private:
    NameLocks& locks_;
    std::string name_;
  };

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> busy_;
};

NameLocks& addBlockLocks() {
  static NameLocks locks;
  return locks;
}

}  // namespace

std::string netshPath() {
  const Result<std::string> path = inSystemFolder({"netsh.exe"});
  return path.ok() ? path.value() : "";
}

NetshRun runNetsh(const std::vector<std::string>& args) {
  ChildOptions options;
  options.hidden = true;
  options.mergeOutput = true;
  NetshRun run;
  auto child = runChild(netshPath(), args, options);
  if (!child.ok()) return run;
  const os::ExitState& exit = child.value().exit;
  // netsh writes in the console's code page (850 on a German Windows), not
  // in UTF-8: decoded before anything shortens, logs or replies with it.
  const std::string output = os::consoleTextToUtf8(child.value().out);
  run.output = std::string(trimSpace(output));
  if (exit.exited) run.code = exit.code;
  run.failed = !(exit.exited && exit.code == 0);
  return run;
}

std::vector<std::string> showRuleArgs(const std::string& name) {
  return {"advfirewall", "firewall", "show", "rule", "name=" + name};
}

std::vector<std::string> addRuleArgs(const std::string& name, const std::string& path) {
  return {"advfirewall",
          "firewall",
          "add",
          "rule",
          "name=" + name,
          "dir=out",
          "action=block",
          "program=" + path,
          "enable=yes",
          "profile=any",
          "description=Von Brandmauer-Posten (" + std::string(kPublisherDomain) + ") angelegt"};
}

std::vector<std::string> deleteRuleArgs(const std::string& name) {
  return {"advfirewall", "firewall", "delete", "rule", "name=" + name};
}

Result<core::BlockOutcome> addBlock(const std::string& path, const std::string& name) {
  // The block endpoint refuses these paths before it gets here (the block
  // policy); whoever calls, no such path reaches a netsh command line. A
  // "%" would be worse than a failed run: the firewall expands %NAME% in a
  // rule's program path, so a folder named "%SystemRoot%" would make the rule
  // block another path while the program looked blocked.
  if (const core::BlockVerdict v = core::pathVerdict(path); !v.blockable()) {
    return fail(std::string(v.message));
  }
  NameLocks::Held held(addBlockLocks(), name);
  if (!runNetsh(showRuleArgs(name)).failed) return core::BlockOutcome::existed;
  const NetshRun add = runNetsh(addRuleArgs(name, path));
  if (add.failed) return fail(netshError(add));
  if (runNetsh(showRuleArgs(name)).failed) {
    return fail("Regel wurde nicht angelegt (netsh meldete: " + shorten(add.output) + ")");
  }
  return core::BlockOutcome::created;
}

Status removeRule(const std::string& name) {
  const NetshRun run = runNetsh(deleteRuleArgs(name));
  if (run.failed) return fail(netshError(run));
  return {};
}

std::string shorten(std::string_view text) { return cutBytes(collapseSpace(text), 200); }

}  // namespace windows
