#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "os/os.h"
#include "os/signature.h"

namespace {

namespace fs = std::filesystem;
using os::Signature;
using os::SignatureKind;

// The simulator's record of signatures, in a state folder of the test's own.
class SimSignaturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    was_ = os::getEnv("BMP_SIM_STATE");
    dir_ = fs::temp_directory_path() / ("bmp-sig-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    os::setEnv("BMP_SIM_STATE", dir_.string());
  }
  void TearDown() override {
    os::setEnv("BMP_SIM_STATE", was_);
    fs::remove_all(dir_);
  }
  void record(const std::string& json) {
    std::ofstream(dir_ / "signatures.json", std::ios::binary) << json;
  }
  std::string was_;
  fs::path dir_;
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
    EXPECT_EQ(os::checkSignature(c.path), c.signature) << c.path;
    EXPECT_EQ(os::fileStamp(c.path), c.stamp) << c.path;
  }
}

TEST_F(SimSignaturesTest, NoRecordOrABadOneKnowsNothing) {
  for (const char* text : {"", "{", "[]", "{\"C:\\\\a.exe\":{\"kind\":\"trusted\""}) {
    record(text);
    EXPECT_EQ(os::checkSignature("C:\\a.exe").kind, SignatureKind::unknown) << text;
    EXPECT_FALSE(os::fileStamp("C:\\a.exe")) << text;
  }
  fs::remove(dir_ / "signatures.json");
  EXPECT_EQ(os::checkSignature("C:\\a.exe").kind, SignatureKind::unknown);
}

}  // namespace
