// Signatures end to end: the program tells the four kinds of program file
// apart and keeps the last result in the history. The Windows build checks
// real files, signed by the test runner with a CA of its own
// (tests/signature/make-fixtures.sh, BMP_SIGNATURE_FIXTURES); the Linux
// build gets the same facts from the simulator's signatures.json.
#include <boost/json.hpp>

#include "os/files.h"
#include "os/process.h"
#include "tests/e2e/program.h"
#include "tests/support/wine.h"

namespace e2e {
namespace {

namespace json = boost::json;

const bool kWindows = os::pathSeparator() == '\\';

struct Expected {
  const char* file;
  const char* kind;
  const char* text;
};
const Expected kFiles[] = {
    {"trusted.exe", "trusted", "signiert: Brandmauer Testsigner"},
    {"unknown-ca.exe", "untrusted", "Signatur nicht vertrauenswürdig"},
    {"changed.exe", "broken", "Signatur ungültig"},
    {"unsigned.exe", "unsigned", "nicht signiert"},
};

std::string pathOf(const char* file) {
  return kWindows ? os::joinPath(os::getEnv("BMP_SIGNATURE_FIXTURES"), file)
                  : std::string("C:\\Signiert\\") + file;
}

// The simulator's facts for the Linux build; the Windows build reads the
// files themselves and never this record.
std::string simulatedFacts() {
  json::object facts;
  for (const Expected& e : kFiles) {
    json::object fact{{"kind", e.kind}, {"size", 1}};
    if (std::string(e.kind) == "trusted") fact["signer"] = "Brandmauer Testsigner";
    facts[pathOf(e.file)] = std::move(fact);
  }
  return json::serialize(facts);
}

class ProgramRun {
 public:
  explicit ProgramRun(const Machine& m) : instance_(m, {"-nobrowser"}) {
    url_ = openPage(instance_.urlLine());
  }
  ~ProgramRun() {
    (void)http(url_.host, "POST", "/api/quit", url_.token);
    (void)instance_.exit(20s);
  }
  Reply get(const std::string& target) { return http(url_.host, "GET", target, url_.token); }

  // GET /api/signers, asked again until no check is open.
  json::object signers() {
    json::object reply;
    EXPECT_TRUE(eventually([&] {
      Reply r = get("/api/signers");
      if (r.status != 200) return false;
      reply = json::parse(r.body).as_object();
      return reply.at("open").as_int64() == 0;
    }));
    return reply.at("signers").as_object();
  }

 private:
  Instance instance_;
  Url url_;
};

TEST(SignersTest, TellsTheFourKindsOfFileApartAndTheHistoryKeepsThem) {
  ASSERT_TRUE(!kWindows || !os::getEnv("BMP_SIGNATURE_FIXTURES").empty())
      << "BMP_SIGNATURE_FIXTURES names no folder: run scripts/run-tests.sh wine_e2e";
  Machine m;
  m.state().setAdmin(true);
  std::vector<core::rawConn> rows;
  for (const Expected& e : kFiles) {
    core::rawConn r;
    r.Path = pathOf(e.file);
    r.PID = processIdOf(r.Path);
    r.Name = std::string(1, 'p');  // not from a literal: GCC misjudges that copy
    r.Remote = "203.0.113.5";
    r.Port = 443;
    rows.push_back(r);
  }
  m.state().setConnections(rows);
  m.state().write("signatures.json", simulatedFacts());

  const auto check = [](const json::object& table) {
    ASSERT_EQ(table.size(), std::size(kFiles)) << json::serialize(table);
    for (const Expected& e : kFiles) {
      const json::value* entry = table.if_contains(pathOf(e.file));
      ASSERT_TRUE(entry) << e.file << " missing in " << json::serialize(table);
      EXPECT_EQ(entry->at("kind").as_string(), e.kind) << e.file;
      EXPECT_EQ(entry->at("text").as_string(), e.text) << e.file;
    }
  };
  {
    ProgramRun first(m);
    const Reply scan = first.get("/api/scan");
    ASSERT_EQ(scan.status, 200);
    EXPECT_EQ(scan.body.find("\"signer\""), std::string::npos) << "the scan's reply is as it was";
    check(first.signers());
  }
  // Wine keeps no security descriptor of a folder, so the history folder is
  // refused there and nothing outlives a run (HistoryTest).
  if (underWine()) return;
  // Read back from verlauf.json before any scan of the next run.
  ProgramRun second(m);
  check(second.signers());
}

}  // namespace
}  // namespace e2e
