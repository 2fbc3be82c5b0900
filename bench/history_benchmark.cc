// Cost of the history at its bound of 2,000 programs with 20 hosts each:
// the GET /api/history reply, one scan taken in, and the file written and
// read back. Linked with benchmark_main.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/apps.h"
#include "core/history.h"
#include "core/history_handler.h"
#include "tests/support/manual_clock.h"
#include "tests/support/memory_files.h"
#include "text/unicode.h"

namespace core {

namespace {

constexpr int kScanPrograms = 400;

// Program `p` as a scan lists it: paths as on a real machine, 20 endpoints,
// most with a host name.
App program(int p, int round) {
  const std::string n = std::to_string(p);
  App a;
  a.Path = p % 10 == 0 ? "C:\\WINDOWS\\System32\\Dienst" + n + ".exe"
                       : "C:\\Program Files\\Hersteller " + n + "\\Produkt\\Programm" + n + ".exe";
  a.Key = text::toLowerSimple(a.Path);
  a.Name = "Programm" + n + ".exe";
  a.Company = "Hersteller " + n + " GmbH";
  a.Desc = "Beschreibung von Programm " + n;
  a.System = p % 10 == 0;
  for (int e = 0; e < 20; ++e) {
    const std::string addr = std::to_string(20 + p % 80) + "." + std::to_string(round % 250) + "." +
                             std::to_string(p % 200) + "." + std::to_string(e + 1);
    a.Conns.push_back(
        Conn{addr, e % 4 == 0 ? "" : "server" + std::to_string(e) + ".example.net", 443});
  }
  return a;
}

// A history at its bound, from scans of 400 programs each, the later ones
// moving on through the program numbers; the clock runs a minute per scan.
struct FullHistory {
  MemoryFiles files;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(
      std::chrono::system_clock::time_point(std::chrono::seconds(1797497121)));
  std::unique_ptr<HistoryStore> store;

  FullHistory() {
    store = std::make_unique<HistoryStore>(
        HistoryStore::Options{&files, clock, [](std::string_view) {}, false});
    for (int round = 0; round < 6; ++round) {
      std::vector<App> apps;
      for (int i = 0; i < kScanPrograms; ++i) apps.push_back(program(round * 350 + i, round));
      store->finishScan(store->beginScan(), apps);
      clock->advance(std::chrono::seconds(60));
    }
  }
};

std::vector<Rule> rules() {
  std::vector<Rule> out;
  for (int p = 1; p < 2000; p += 37) {
    out.push_back({"TQ-Brandmauerposten - x", program(p, 0).Path, p % 2 == 1});
  }
  return out;
}

void BM_HistoryReply(benchmark::State& state) {
  // A 64-bit Windows in C:\Windows, the tool in C:\Tools.
  const ProgramFacts facts{windowsDir("C:\\Windows"),
                           "C:\\Tools\\Brandmauer-Posten.exe",
                           {"c:\\windows\\system32\\", "c:\\windows\\syswow64\\"}};
  FullHistory h;
  const std::vector<Rule> r = rules();
  size_t bytes = 0, programs = h.store->snapshot().apps.size();
  for (auto _ : state) {
    const std::string json = historyJson(h.store->snapshot(), r, facts);
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.counters["programs"] = static_cast<double>(programs);
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_HistoryReply)->Unit(benchmark::kMillisecond);

// The part of the reply that holds the store's lock: copying the records.
void BM_HistorySnapshot(benchmark::State& state) {
  FullHistory h;
  for (auto _ : state) benchmark::DoNotOptimize(h.store->snapshot());
}
BENCHMARK(BM_HistorySnapshot)->Unit(benchmark::kMillisecond);

// One scan of 400 programs into the full history (no write: the clock
// stands still).
void BM_HistoryTakeInScan(benchmark::State& state) {
  FullHistory h;
  std::vector<App> apps;
  for (int i = 0; i < kScanPrograms; ++i) apps.push_back(program(i * 5, 7));
  for (auto _ : state) h.store->finishScan(h.store->beginScan(), apps);
}
BENCHMARK(BM_HistoryTakeInScan)->Unit(benchmark::kMillisecond);

void BM_HistoryWriteFile(benchmark::State& state) {
  FullHistory h;
  std::vector<App> one = {program(1, 9)};
  for (auto _ : state) {
    h.store->finishScan(h.store->beginScan(), one);
    h.store->flush();
  }
  state.counters["file_bytes"] = static_cast<double>(h.files.text(kHistoryFile).size());
}
BENCHMARK(BM_HistoryWriteFile)->Unit(benchmark::kMillisecond);

void BM_HistoryReadFile(benchmark::State& state) {
  FullHistory h;
  h.store->flush();
  for (auto _ : state) {
    HistoryStore again({&h.files, {}, [](std::string_view) {}, true});
    benchmark::DoNotOptimize(&again);
  }
  state.counters["file_bytes"] = static_cast<double>(h.files.text(kHistoryFile).size());
}
BENCHMARK(BM_HistoryReadFile)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace core
