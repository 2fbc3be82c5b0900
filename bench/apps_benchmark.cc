// Cost of one scan's aggregation and reply encoding, for scans of 2,000,
// 20,000 and 200,000 connection rows over 400 programs. Linked with
// benchmark_main.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/apps.h"

namespace core {

namespace {

constexpr int kPrograms = 400;

// A realistic mix: most programs under Program Files or the user's folder,
// some under the Windows folder, a few without a readable path; each talks
// to its own pool of 1 to 90 endpoints, IPv4 and IPv6, so some programs hit
// the cap of 60 endpoints and most rows repeat an endpoint.
rawConn makeRow(int i) {
  const int p = (i * 7919) % kPrograms;
  rawConn r;
  r.PID = 1000 + p * 4 + i % 3;
  const std::string n = std::to_string(p);
  r.Name = "Programm" + n;
  if (p % 50 == 0) {
    r.Path = "";
  } else if (p % 10 == 0) {
    r.Path = "C:\\WINDOWS\\System32\\Dienst" + n + ".exe";
  } else if (p % 3 == 0) {
    r.Path =
        "C:\\Users\\Jürgen\\AppData\\Local\\Hersteller" + n + "\\Anwendung\\Programm" + n + ".exe";
  } else {
    r.Path = "C:\\Program Files\\Hersteller " + n + "\\Produkt\\Programm" + n + ".exe";
  }
  r.Company = "Hersteller " + n + " GmbH";
  r.Desc = "Beschreibung von Programm " + n;
  r.Window = p % 4 == 0;
  const int e = (i / kPrograms) % (p % 90 + 1);
  if (e % 5 == 0) {
    r.Remote = "2a00:1450:4001:" + std::to_string(p % 97) + "::" + std::to_string(e + 1);
  } else {
    r.Remote = std::to_string(20 + p % 80) + "." + std::to_string(e % 250) + "." +
               std::to_string(p % 200) + "." + std::to_string(e + 1);
  }
  r.Port = e % 3 == 0 ? 80 : 443;
  return r;
}

std::vector<rawConn> makeRows(int count) {
  std::vector<rawConn> rows;
  rows.reserve(count);
  for (int i = 0; i < count; ++i) rows.push_back(makeRow(i));
  return rows;
}

std::vector<Rule> makeRules() {
  std::vector<Rule> rules;
  for (int p = 1; p < kPrograms; p += 37) {
    rules.push_back({"TQ-Brandmauerposten - Programm.exe (00000000)", makeRow(p).Path, p % 2 == 1});
  }
  return rules;
}

// The facts main would read on a machine with SystemRoot C:\Windows.
const ProgramFacts facts{windowsDir("C:\\Windows"), "C:\\Tools\\Brandmauer-Posten.exe"};

void BM_BuildApps(benchmark::State& state) {
  const std::vector<rawConn> rows = makeRows(static_cast<int>(state.range(0)));
  const std::vector<Rule> rules = makeRules();
  for (auto _ : state) {
    benchmark::DoNotOptimize(buildApps(rows, rules, facts));
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_BuildApps)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

void BM_BuildAppsAndJson(benchmark::State& state) {
  const std::vector<rawConn> rows = makeRows(static_cast<int>(state.range(0)));
  const std::vector<Rule> rules = makeRules();
  size_t bytes = 0;
  for (auto _ : state) {
    const std::string json = appsJson(buildApps(rows, rules, facts));
    bytes = json.size();
    benchmark::DoNotOptimize(json.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BuildAppsAndJson)->Arg(2000)->Arg(20000)->Arg(200000)->Unit(benchmark::kMillisecond);

}  // namespace

}  // namespace core
