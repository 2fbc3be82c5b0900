/*
 * Exercises the simulated signature lookup from outside: a test writes signatures.json into its
 * state folder, then compares what os::checkSignature and os::SignedFile::open answer for given
 * paths. The record is read again on each open, so a test can change it between two calls without
 * any reset. Opening alone leaves no trace; only a check that gets past the open adds a line to
 * signature-checks.txt.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "os/process.h"
#include "os/signature.h"
#include "tests/support/sim_state_test.h"

namespace {

namespace fs = std::filesystem;
using os::Signature;
using os::SignatureKind;

// The simulator's record of signatures, in a state folder of the test's own.
class SimSignaturesTest : public SimStateTest {
 protected:
  void record(const std::string& json) const { put("signatures.json", json); }
};

TEST_F(SimSignaturesTest, AnswersFromTheRecordByExactPath) {
  record(R"({"C:\\A\\a.exe":{"kind":"trusted","signer":"A GmbH","size":5,"written":7},
             "C:\\B\\b.exe":{"kind":"untrusted","signer":"ignored"},
             "C:\\C\\c.exe":{"kind":"broken"},
             "C:\\D\\d.exe":{"kind":"unsigned","size":1},
             "C:\\E\\e.exe":{"kind":"odd"},
             "C:\\F\\f.exe":[]})");
  const struct {
    std::string path;
    Signature signature;
    // Empty means that the open must fail. This tells e.exe, which opens but has a kind nobody
    // knows, from f.exe, whose entry is no object: both give the same default Signature.
    std::optional<os::FileStamp> stamp;
  } cases[] = {
      {"C:\\A\\a.exe", {SignatureKind::trusted, "A GmbH"}, os::FileStamp{5, 7}},
      {"C:\\B\\b.exe", {SignatureKind::untrusted, ""}, os::FileStamp{0, 0}},
      {"C:\\C\\c.exe", {SignatureKind::broken, ""}, os::FileStamp{0, 0}},
      {"C:\\D\\d.exe", {SignatureKind::notSigned, ""}, os::FileStamp{1, 0}},
      {"C:\\E\\e.exe", {}, os::FileStamp{0, 0}},
      {"C:\\F\\f.exe", {}, std::nullopt},
      {"c:\\a\\a.exe", {}, std::nullopt},
      {"", {}, std::nullopt},
  };
  for (const auto& c : cases) {
    // This call opens the file on its own, so the stamp below comes from a second, separate open.
    EXPECT_EQ(os::checkSignature(c.path), c.signature) << c.path;
    auto file = os::SignedFile::open(c.path);
    EXPECT_EQ(file.ok() ? std::optional(file.value()->stamp()) : std::nullopt, c.stamp) << c.path;
  }
}

// A file on the network is not opened, so it is never read: a path to a
// share by its form, a mapped drive by the simulated system's word
// ("volume":"remote"). signature-checks.txt names every file a check read.
TEST_F(SimSignaturesTest, AFileOnTheNetworkIsNeverRead) {
  // Every entry says trusted, so a refusal can come only from the path's form or the volume, not
  // from a missing entry.
  record(R"({"\\\\server\\share\\a.exe":{"kind":"trusted","signer":"A GmbH"},
             "\\\\?\\UNC\\server\\share\\a.exe":{"kind":"trusted","signer":"A GmbH"},
             "N:\\a.exe":{"kind":"trusted","signer":"A GmbH","volume":"remote"},
             "C:\\a.exe":{"kind":"trusted","signer":"A GmbH"}})");
  for (const char* path :
       {"\\\\server\\share\\a.exe", "\\\\?\\UNC\\server\\share\\a.exe", "N:\\a.exe"}) {
    auto file = os::SignedFile::open(path);
    EXPECT_FALSE(file.ok()) << path;
    EXPECT_EQ(os::checkSignature(path).kind, SignatureKind::unknown) << path;
  }
  EXPECT_EQ(os::checkSignature("C:\\a.exe").kind, SignatureKind::trusted);
  std::ifstream in(dir_ / "signature-checks.txt", std::ios::binary);
  const std::string read((std::istreambuf_iterator<char>(in)), {});
  // Comparing the whole text also catches a second check of the local file, which would add its
  // line again.
  EXPECT_EQ(read, "C:\\a.exe\n") << "only the local file was read";
}

TEST_F(SimSignaturesTest, NoRecordOrABadOneKnowsNothing) {
  // The last text names the very file asked for but lacks its closing braces: a record that does
  // not parse to its end counts for nothing, even where the entry is readable.
  for (const char* text : {"", "{", "[]", "{\"C:\\\\a.exe\":{\"kind\":\"trusted\""}) {
    record(text);
    EXPECT_EQ(os::checkSignature("C:\\a.exe").kind, SignatureKind::unknown) << text;
    EXPECT_FALSE(os::SignedFile::open("C:\\a.exe").ok()) << text;
  }
  // With the file gone the lookup ends at opening the record, before any parsing.
  fs::remove(dir_ / "signatures.json");
  EXPECT_EQ(os::checkSignature("C:\\a.exe").kind, SignatureKind::unknown);
}

}  // namespace
