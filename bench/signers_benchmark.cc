// Cost of the signatures once every program is known: a scan of 300
// programs (which checks nothing), the page's GET /api/signers after it, and
// the signer cache's lookup alone. Linked with benchmark_main.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "core/server.h"
#include "tests/support/fake_signed_files.h"

namespace core {

namespace {

// Drives the server's handlers directly, with no listener and no real machine behind them. A fake
// platform supplies the connection rows, an empty file store backs the history, and made-up
// signatures feed the signer cache. One fixture scans once and, if asked, requests the signers and
// waits for them before timing starts. Three benchmarks share that checked fixture, while the scan
// without signatures keeps its own, so nothing one does reaches the other.
constexpr int kPrograms = 300;

// Both the scan rows and the direct lookup take their paths from here, so the lookup asks for the
// very strings the scan reported.
std::string pathOf(int p) {
  const std::string n = std::to_string(p);
  return "C:\\Program Files\\Hersteller " + n + "\\Produkt\\Programm" + n + ".exe";
}

// A machine of 300 programs with 3 public endpoints each and no rules.
class Machine : public Platform {
 public:
  // Returns 900 rows, 300 programs times 3, built anew on each call, so making them is part of
  // what a scan through this platform costs.
  Result<std::vector<rawConn>> rawScan() override {
    std::vector<rawConn> rows;
    for (int p = 0; p < kPrograms; ++p) {
      for (int e = 0; e < 3; ++e) {
        rawConn r;
        r.PID = 1000 + p;
        r.Name = "Programm" + std::to_string(p);
        r.Path = pathOf(p);
        r.Company = "Hersteller " + std::to_string(p) + " GmbH";
        // The last number stays within 1 to 200 and wraps: program 199 gets 200, 1 and 2. A
        // program's three addresses differ, but neighbouring programs share some.
        r.Remote = "198.51.100." + std::to_string((p + e) % 200 + 1);
        r.Port = 443;
        rows.push_back(std::move(r));
      }
    }
    return rows;
  }
  Result<std::vector<Rule>> listRules() override { return std::vector<Rule>{}; }
  Result<BlockOutcome> addBlock(const std::string&, const std::string&) override {
    return BlockOutcome::created;
  }
  Status removeRule(const std::string&) override { return {}; }
  bool isAdmin() override { return true; }
  Status relaunchElevated() override { return {}; }
  void openUI(const std::string&, const std::function<void()>&) override {}
  Result<core::Consent> confirmUnblock(const core::UnblockQuestion&) override {
    return core::Consent::given;
  }
};

class NoFiles : public StoreFiles {
 public:
  Result<std::optional<std::string>> read(std::string_view, size_t) override {
    // A successful result holding no value: the file is absent, which is different from a failed
    // read.
    return std::optional<std::string>();
  }
  Status replace(std::string_view, std::string_view) override { return {}; }
  Status rename(std::string_view, std::string_view) override { return {}; }
};

// A server whose 300 programs were scanned and, when `checked`, checked
// once, every third one signed.
struct Known {
  // The server and the history keep pointers to these members, so they are declared before srv and
  // outlive its reference, members being destroyed in reverse order.
  Machine machine;
  NoFiles files;
  HistoryStore history{
      HistoryStore::Options{.files = &files, .log = [](std::string_view) {}, .readOnly = true}};
  std::shared_ptr<server> srv;

  explicit Known(bool checked) {
    SignerCache::Options o;
    o.open = fakeSignedFiles(
        [](const std::string&) {
          // The same stamp for every path on every call, so no file ever seems to have changed.
          return std::optional<os::FileStamp>(os::FileStamp{1, 1});
        },
        [](const std::string& path) {
          return path.size() % 3 == 0 ? os::Signature{os::SignatureKind::trusted, "Hersteller GmbH"}
                                      : os::Signature{os::SignatureKind::notSigned, ""};
        });
    srv = server::create({.token = std::string(32, '0'),
                          .code = std::string(32, '1'),
                          .session = std::string(32, '2'),
                          .host = "127.0.0.1:1",
                          .admin = true,
                          .facts = {windowsDir(""), ""},
                          .platform = &machine,
                          .lookup = [](const std::string&, std::chrono::milliseconds)
                              -> Result<std::vector<std::string>> { return fail("kein Name"); },
                          .quit = [](int, const std::string&) {},
                          .history = history,
                          .signers = std::move(o)});
    (void)srv->handleScan(http::Request{});
    if (!checked) return;
    (void)srv->handleSigners(http::Request{});
    // Lets the checks started by the request above finish, so that the timed loops don't run
    // beside them.
    srv->signers.waitIdle();
  }
};

Known& known() {
  // Built on the first call and kept until exit. Callers fetch it ahead of their loop, so the
  // setup is never timed.
  static Known k(true);
  return k;
}

// The scan's cost with every signature known, and as a yardstick with no
// signature ever asked for: the same, since the scan never looks at them.
void BM_ScanOf300KnownPrograms(benchmark::State& state) {
  Known& k = known();
  for (auto _ : state) benchmark::DoNotOptimize(k.srv->handleScan(http::Request{}));
}
BENCHMARK(BM_ScanOf300KnownPrograms)->Unit(benchmark::kMicrosecond);

void BM_ScanOf300ProgramsNoSignatureAsked(benchmark::State& state) {
  // Static because the library may call this function several times while it settles the iteration
  // count; the scan in the constructor then runs just once.
  static Known k(false);
  for (auto _ : state) benchmark::DoNotOptimize(k.srv->handleScan(http::Request{}));
}
BENCHMARK(BM_ScanOf300ProgramsNoSignatureAsked)->Unit(benchmark::kMicrosecond);

void BM_SignersReplyFor300KnownPrograms(benchmark::State& state) {
  Known& k = known();
  size_t bytes = 0;
  for (auto _ : state) {
    http::Response r = k.srv->handleSigners(http::Request{});
    // Overwritten in each round, so the counter reports the size of the last reply, not a sum.
    bytes = r.body().size();
    benchmark::DoNotOptimize(r);
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SignersReplyFor300KnownPrograms)->Unit(benchmark::kMicrosecond);

void BM_SignerLookupOf300KnownPaths(benchmark::State& state) {
  Known& k = known();
  std::vector<std::string> paths;
  for (int p = 0; p < kPrograms; ++p) paths.push_back(pathOf(p));
  for (auto _ : state) benchmark::DoNotOptimize(k.srv->signers.lookup(paths));
}
BENCHMARK(BM_SignerLookupOf300KnownPaths)->Unit(benchmark::kMicrosecond);

}  // namespace

}  // namespace core
