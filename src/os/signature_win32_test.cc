// The signature check against real signed files: the test runner makes them
// with osslsigncode and a test CA of its own, puts that CA into the system's
// root store and names the folder in BMP_SIGNATURE_FIXTURES
// (tests/signature/make-fixtures.sh, scripts/run-tests.sh wine_unit).
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include "os/files.h"
#include "os/process.h"
#include "os/signature.h"
#include "os/trusted_folders.h"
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
    EXPECT_FALSE(os::SignedFile::open(path).ok()) << path;
  }
  auto opened = os::SignedFile::open(file("unsigned.exe"));
  ASSERT_TRUE(opened.ok()) << opened.message();
  const os::FileStamp& stamp = opened.value()->stamp();
  EXPECT_EQ(stamp.size, os::fileSize(file("unsigned.exe")));
  EXPECT_NE(stamp.written, 0);
}

// While a file is open for its check, nobody writes to it, renames it or
// deletes it: the content that is checked is the content that was stamped.
// The stamp names the file itself (its ID), not only its size and time.
TEST_F(SignatureFilesTest, AFileOpenForItsCheckCannotChange) {
  const std::wstring path = os::win32::wide(file("trusted.exe"));
  const std::wstring moved = path + L".verschoben";
  {
    auto opened = os::SignedFile::open(file("trusted.exe"));
    ASSERT_TRUE(opened.ok()) << opened.message();
    HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE) << "opened for writing while it was checked";
    if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
    EXPECT_FALSE(MoveFileExW(path.c_str(), moved.c_str(), 0)) << "renamed while it was checked";
    if (GetFileAttributesW(moved.c_str()) != INVALID_FILE_ATTRIBUTES) {
      MoveFileExW(moved.c_str(), path.c_str(), 0);
    }
    EXPECT_EQ(opened.value()->check().kind, SignatureKind::trusted);

    auto other = os::SignedFile::open(file("unsigned.exe"));
    ASSERT_TRUE(other.ok()) << other.message();
    EXPECT_NE(other.value()->stamp().id, opened.value()->stamp().id);
    auto again = os::SignedFile::open(file("trusted.exe"));  // readers share
    ASSERT_TRUE(again.ok()) << again.message();
    EXPECT_EQ(again.value()->stamp(), opened.value()->stamp());
  }
  // A program that already writes to the file keeps it from being opened.
  HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(os::SignedFile::open(file("trusted.exe")).ok());
  CloseHandle(writer);
}

// A file on a network volume is never opened: a path to a share by its
// form, a mapped drive by what the system says of it. The test runner maps
// BMP_NETWORK_DRIVE (Wine: a drive of the prefix whose type is "network")
// to a folder with a copy of trusted.exe; the fixture itself is read.
TEST_F(SignatureFilesTest, AFileOnTheNetworkIsNotOpened) {
  const std::string drive = os::getEnv("BMP_NETWORK_DRIVE");
  if (drive.empty()) GTEST_SKIP() << "BMP_NETWORK_DRIVE names no network drive";
  ASSERT_EQ(GetDriveTypeW(os::win32::wide(drive + "\\").c_str()), DRIVE_REMOTE) << drive;
  const std::string remote = drive + "\\trusted.exe";
  ASSERT_NE(GetFileAttributesW(os::win32::wide(remote).c_str()), INVALID_FILE_ATTRIBUTES)
      << remote << " does not lead to the fixtures";
  auto opened = os::SignedFile::open(remote);
  ASSERT_FALSE(opened.ok());
  EXPECT_NE(opened.message().find("Netzlaufwerk"), std::string::npos) << opened.message();
  EXPECT_EQ(os::checkSignature(remote).kind, SignatureKind::unknown);
  EXPECT_EQ(os::checkSignature(file("trusted.exe")).kind, SignatureKind::trusted);
  for (const char* share : {"\\\\localhost\\c$\\trusted.exe", "\\\\?\\UNC\\localhost\\c$\\a.exe"}) {
    auto s = os::SignedFile::open(share);
    ASSERT_FALSE(s.ok()) << share;
    EXPECT_NE(s.message().find("kein lokales Laufwerk"), std::string::npos) << s.message();
  }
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
