// Shared pieces of the fuzz targets: a failed invariant as a crash libFuzzer
// records, a quiet log, and a platform whose answers the target chooses.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/history.h"
#include "core/log.h"
#include "core/platform.h"
#include "core/rule_naming.h"
#include "os/process.h"
#include "tests/support/memory_files.h"

namespace fuzz {

// A broken invariant: says which, then aborts so that libFuzzer keeps the
// input as a crash file.
[[noreturn]] inline void violated(const char* what, std::string_view detail = {}) {
  std::fprintf(stderr, "\n*** invariant broken: %s\n", what);
  if (!detail.empty()) {
    std::fprintf(stderr, "*** detail (%zu bytes): ", detail.size());
    for (unsigned char c : detail.substr(0, 400)) {
      if (c >= 0x20 && c < 0x7F && c != '\\') {
        std::fputc(c, stderr);
      } else {
        std::fprintf(stderr, "\\x%02x", c);
      }
    }
    std::fputc('\n', stderr);
  }
  std::abort();
}

inline void check(bool ok, const char* what, std::string_view detail = {}) {
  if (!ok) violated(what, detail);
}

// Points the log at /dev/null: handlers log on every block and unblock, and
// standard error belongs to libFuzzer's report. The data folder is a fresh
// temporary folder whose log.txt links to /dev/null, removed at exit.
inline void quietLog() {
  static char folder[] = "/tmp/bmp-fuzz-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return;
  const std::string data = std::string(folder) + "/Brandmauer-Posten";
  ::mkdir(data.c_str(), 0700);
  if (::symlink("/dev/null", (data + "/log.txt").c_str()) != 0) return;
  os::setEnv("LocalAppData", folder);
  core::initLog();
  std::atexit([] {
    const std::string data = std::string(folder) + "/Brandmauer-Posten";
    ::unlink((data + "/log.txt").c_str());
    ::rmdir(data.c_str());
    ::rmdir(folder);
  });
}

// A platform that answers from fields set per input and checks what the core
// asks of it: every rule it is told to create or delete is one of the
// program's own names.
class FuzzPlatform : public core::Platform {
 public:
  std::mutex mu;
  std::vector<core::rawConn> scanRows;
  std::vector<core::Rule> rules;
  bool listFails = false;
  bool addFails = false;
  bool removeFails = false;
  std::vector<std::string> added;    // "path | name"
  std::vector<std::string> removed;  // names
  bool record = true;                // false: keep no call history

  Result<std::vector<core::rawConn>> rawScan() override {
    std::lock_guard<std::mutex> l(mu);
    return scanRows;
  }
  Result<std::vector<core::Rule>> listRules() override {
    std::lock_guard<std::mutex> l(mu);
    if (listFails) return fail("Regelliste nicht lesbar");
    return rules;
  }
  Result<core::BlockOutcome> addBlock(const std::string& path, const std::string& name) override {
    check(name.starts_with(core::rulePrefix), "addBlock got a name without the rule prefix", name);
    std::lock_guard<std::mutex> l(mu);
    if (record) added.push_back(path + " | " + name);
    if (addFails) return fail("netsh: Fehler <1> & \"2\"");
    return core::BlockOutcome::created;
  }
  Status removeRule(const std::string& name) override {
    check(name.starts_with(core::rulePrefix), "removeRule got a name without the rule prefix",
          name);
    std::lock_guard<std::mutex> l(mu);
    if (record) removed.push_back(name);
    if (removeFails) return fail("Keine Regeln entsprechen den angegebenen Kriterien.");
    return {};
  }
  bool isAdmin() override { return true; }
  Status relaunchElevated() override { return fail("nicht hier"); }
  void openUI(const std::string&, const std::function<void()>&) override {}
  Result<core::Consent> confirmUnblock(const core::UnblockQuestion&) override {
    return core::Consent::given;
  }
};

// A real history store on files in memory, made once per process and never
// destroyed (the servers of the targets outlive every input).
inline core::HistoryStore& historyStore() {
  static MemoryFiles* files = new MemoryFiles;
  static core::HistoryStore* store = new core::HistoryStore(
      core::HistoryStore::Options{.files = files, .log = [](std::string_view) {}});
  return *store;
}

}  // namespace fuzz
