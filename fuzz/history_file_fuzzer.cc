// The history file's decoder on arbitrary text, and a store that starts from
// that text, takes in one scan and writes its file again.
//
// Input: the content of verlauf.json.
#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include "core/history.h"
#include "core/history_format.h"
#include "fuzz_support.h"
#include "tests/support/manual_clock.h"

namespace {

// 2027-01-15T08:00:00Z: the clock of every input.
constexpr int64_t kNow = 1800000000;

void checkState(const core::HistoryState& s, const std::string& input) {
  fuzz::check(s.apps.size() <= core::kMaxHistoryApps, "more programs than the bound", input);
  fuzz::check(s.lastScan <= static_cast<uint64_t>(core::kMaxHistoryCount), "scan count unbounded",
              input);
  std::unordered_set<std::string> keys;
  for (size_t i = 0; i < s.apps.size(); ++i) {
    const core::HistoryApp& a = *s.apps[i];
    fuzz::check(keys.insert(a.Key).second, "a key twice", a.Key);
    fuzz::check(a.Hosts.size() <= core::kMaxHistoryHosts, "more hosts than the bound", a.Key);
    fuzz::check(a.Scans >= 1 && static_cast<uint64_t>(a.Scans) <= s.lastScan,
                "a program seen in more scans than there were", input);
    fuzz::check(a.LastScan >= 1 && a.LastScan <= s.lastScan, "a program's scan out of range",
                input);
    fuzz::check(0 <= a.FirstSeen && a.FirstSeen <= a.LastSeen && a.LastSeen <= kNow,
                "times out of order or in the future", input);
    if (i > 0) {
      fuzz::check(!historyBefore(a, *s.apps[i - 1]), "programs out of order", input);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::quietLog();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);

  // What the decoder accepts is bounded, and reads back as it is written.
  const Result<core::HistoryState> decoded = core::decodeHistory(input, kNow);
  if (decoded.ok()) {
    checkState(decoded.value(), input);
    const std::string written = encodeHistory(decoded.value());
    const Result<core::HistoryState> again = core::decodeHistory(written, kNow);
    fuzz::check(again.ok(), "the decoder refused what the encoder wrote", written);
    fuzz::check(encodeHistory(again.value()) == written, "a second round trip changed the file",
                written);
  } else {
    fuzz::check(decoded.message().starts_with("Verlauf beschädigt: "),
                "a refusal without its reason", decoded.message());
  }

  // A store on that file: a damaged one is set aside, a good one taken in;
  // after a scan the file it writes is one the decoder takes.
  MemoryFiles files;
  (void)files.replace(core::kHistoryFile, input);
  core::HistoryStore store(core::HistoryStore::Options{
      .files = &files,
      .clock = std::make_shared<ManualClock>(
          std::chrono::system_clock::time_point(std::chrono::seconds(kNow))),
      .log = [](std::string_view) {}});
  core::App app;
  app.Key = app.Path = "C:\\Programme\\Post\\Post.exe";
  app.Name = "Post.exe";
  app.Conns.push_back(core::Conn{"203.0.113.5", "post.example", 443});
  store.finishScan(store.beginScan(), {app});
  store.flush();
  auto file = files.read(core::kHistoryFile, core::kMaxHistoryFileBytes);
  fuzz::check(file.ok() && file.value().has_value(), "the store wrote no file", input);
  const Result<core::HistoryState> stored = core::decodeHistory(*file.value(), kNow);
  fuzz::check(stored.ok(), "the store wrote a file the decoder refuses",
              stored.ok() ? "" : stored.message());
  checkState(stored.value(), input);
  fuzz::check(store.hasPath(app.Path), "the scan's program is missing", input);
  return 0;
}
