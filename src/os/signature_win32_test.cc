// The signature check against real signed files: the test runner makes them
// with osslsigncode and a test CA of its own, puts that CA into the system's
// root store and names the folder in BMP_SIGNATURE_FIXTURES
// (tests/signature/make-fixtures.sh, scripts/run-tests.sh wine_unit).
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include "os/os.h"
#include "os/signature.h"
#include "os/win32.h"

namespace {

using os::Signature;
using os::SignatureKind;

std::string fixtures() { return os::getEnv("BMP_SIGNATURE_FIXTURES"); }

bool underWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

class SignatureFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(fixtures().empty())
        << "BMP_SIGNATURE_FIXTURES names no folder: run scripts/run-tests.sh wine_unit";
  }
  std::string file(const char* name) { return os::joinPath(fixtures(), name); }
};

TEST_F(SignatureFilesTest, TellsTheFourKindsOfFileApart) {
  const struct {
    const char* file;
    Signature signature;
  } cases[] = {
      {"trusted.exe", {SignatureKind::trusted, "Brandmauer Testsigner"}},
      {"unknown-ca.exe", {SignatureKind::untrusted, ""}},
      {"changed.exe", {SignatureKind::broken, ""}},
      {"unsigned.exe", {SignatureKind::notSigned, ""}},
  };
  for (const auto& c : cases) {
    const Signature s = os::checkSignature(file(c.file));
    EXPECT_EQ(os::signatureKindName(s.kind), os::signatureKindName(c.signature.kind)) << c.file;
    EXPECT_EQ(s.signer, c.signature.signer) << c.file;
  }
}

TEST_F(SignatureFilesTest, ReadsAFileThatOthersMayOnlyRead) {
  // Held open with read sharing only: opening it for anything beyond
  // reading would fail with a sharing violation.
  HANDLE held = CreateFileW(os::win32::wide(file("trusted.exe")).c_str(), GENERIC_READ,
                            FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(held, INVALID_HANDLE_VALUE);
  EXPECT_EQ(os::checkSignature(file("trusted.exe")).kind, SignatureKind::trusted);
  CloseHandle(held);
}

TEST_F(SignatureFilesTest, WhatCannotBeCheckedIsUnknown) {
  for (const std::string& path : {file("missing.exe"), fixtures(), std::string()}) {
    EXPECT_EQ(os::checkSignature(path).kind, SignatureKind::unknown) << path;
    EXPECT_FALSE(os::fileStamp(path)) << path;
  }
  const std::optional<os::FileStamp> stamp = os::fileStamp(file("unsigned.exe"));
  ASSERT_TRUE(stamp);
  EXPECT_EQ(stamp->size, os::fileSize(file("unsigned.exe")));
  EXPECT_NE(stamp->written, 0);
}

// Windows signs most of its own files only in its catalogs. Wine's files
// are in none (its catalog folder is empty), so there the catalog lookup
// finds nothing and the answer is "not signed"; on Windows it is Microsoft's
// signature through the catalog.
TEST(SignatureCatalogTest, SystemFileThroughTheCatalogs) {
  auto system = os::systemFolder();
  ASSERT_TRUE(system.ok());
  const Signature s = os::checkSignature(os::joinPath(system.value(), "kernel32.dll"));
  if (underWine()) {
    EXPECT_EQ(s.kind, SignatureKind::notSigned);
  } else {
    EXPECT_EQ(s.kind, SignatureKind::trusted);
    EXPECT_EQ(s.signer, "Microsoft Windows");
  }
}

}  // namespace
