// Cost of asking the system for the image of every process of a scan: 300
// programs of 10 connections each, against the simulated machine's answer
// (images.json, one process with a false path), beside the same rows
// without the question. Linked with benchmark_main.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "os/process.h"
#include "windows/process_images.h"

namespace {

namespace fs = std::filesystem;

constexpr int kPrograms = 300;
constexpr int kRowsPerProgram = 10;

std::string pathOf(int p) { return "C:\\Program Files\\Werkzeug" + std::to_string(p) + "\\w.exe"; }

std::vector<core::rawConn> scanRows() {
  std::vector<core::rawConn> rows;
  for (int p = 0; p < kPrograms; ++p) {
    for (int c = 0; c < kRowsPerProgram; ++c) {
      core::rawConn r;
      r.PID = 1000 + p * 4;
      r.Name = "w";
      r.Path = p == 7 ? "C:\\Windows\\System32\\svchost.exe" : pathOf(p);
      r.Remote = "203.0.113." + std::to_string(c);
      r.Port = 443;
      rows.push_back(r);
    }
  }
  return rows;
}

// A state folder whose images.json names every process, for the run.
struct Machine {
  Machine() : dir(fs::temp_directory_path() / ("bmp-img-bench-" + std::to_string(::getpid()))) {
    fs::create_directories(dir);
    std::string json = "{";
    for (int p = 0; p < kPrograms; ++p) {
      if (p) json += ',';
      json += '"';
      json += std::to_string(1000 + p * 4);
      json += "\":{\"image\":\"";
      if (p == 7) {
        json += "C:\\\\Temp\\\\x.exe";
      } else {
        json += "C:\\\\Program Files\\\\Werkzeug";
        json += std::to_string(p);
        json += "\\\\w.exe";
      }
      json += "\",\"created\":5}";
    }
    std::ofstream(dir / "images.json", std::ios::binary) << json << "}";
    was = os::getEnv("BMP_SIM_STATE");
    os::setEnv("BMP_SIM_STATE", dir.string());
  }
  ~Machine() {
    os::setEnv("BMP_SIM_STATE", was);
    fs::remove_all(dir);
  }
  fs::path dir;
  std::string was;
};

void BM_ScanRowsWithoutAsking(benchmark::State& state) {
  const std::vector<core::rawConn> rows = scanRows();
  for (auto _ : state) {
    std::vector<core::rawConn> copy = rows;
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_ScanRowsWithoutAsking)->Unit(benchmark::kMillisecond);

void BM_ScanRowsAskingTheSystem(benchmark::State& state) {
  Machine machine;
  const std::vector<core::rawConn> rows = scanRows();
  for (auto _ : state) {
    std::vector<core::rawConn> copy = rows;
    windows::confirmImages(copy, os::processClockNow());
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_ScanRowsAskingTheSystem)->Unit(benchmark::kMillisecond);

}  // namespace
