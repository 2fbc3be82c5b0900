/*
 * Checks how confirmImages replaces the paths a scan reported with the system's answers, and how
 * readVersions limits the time and number of version reads. FakeWindows stands in for the system:
 * a test fills its tables, passes sources() to confirmImages, then inspects the changed rows and
 * the recorded calls. The two stall tests use readers that block on a shared future until the test
 * releases them.
 */
#include "windows/process_images.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <map>
#include <thread>
#include <unordered_map>

namespace {

using os::ImageAnswer;
using os::ProcessImage;

// Creation times are compared with this: up to and including 1000 the process counts as the
// scanned one, from 1001 on it does not.
constexpr int64_t kScanStart = 1000;
const std::string kSvchost = "C:\\Windows\\System32\\svchost.exe";
const std::string kReal = "C:\\Users\\Gast\\AppData\\Local\\Temp\\upd.exe";

// Company and Desc stand for what the scan read along with the claimed path. Tests tell by them
// whether the texts were kept, replaced or emptied.
core::rawConn row(int64_t pid, std::string path, std::string company = "Microsoft Corporation") {
  core::rawConn r;
  r.PID = pid;
  r.Name = "svchost";
  r.Path = std::move(path);
  r.Company = std::move(company);
  r.Desc = "Hostprozess";
  r.Remote = "8.8.8.8";
  r.Port = 443;
  return r;
}

// Answers from a table, and counts what it was asked.
struct FakeWindows {
  std::map<int64_t, ProcessImage> images;
  std::map<std::string, os::VersionText> versions;
  std::vector<std::vector<int64_t>> imageCalls;
  std::vector<std::string> versionCalls;

  // The functions hold a pointer to this object, so it must outlive the sources made from it.
  windows::ImageSources sources() {
    return {[this](const std::vector<int64_t>& pids) {
              imageCalls.push_back(pids);
              std::vector<ProcessImage> out;
              // One answer per id, in the order asked, because confirmImages matches answers to
              // ids by index. An id missing from the table gets a default ProcessImage, the same
              // answer the "gone" cases use.
              for (int64_t p : pids) out.push_back(images.count(p) ? images[p] : ProcessImage{});
              return out;
            },
            [this](const std::string& path) {
              versionCalls.push_back(path);
              return versions.count(path) ? versions[path] : os::VersionText{};
            },
            // The table answers at once: however slow the machine, every
            // read is waited for.
            std::chrono::seconds(60)};
  }
};

// The default creation time of 10 lies well before kScanStart, so such an answer is accepted.
ProcessImage known(std::string path, int64_t created = 10) {
  return {ImageAnswer::known, std::move(path), created, ""};
}

// The version table says "Microsoft AG" where the row says "Microsoft Corporation", so the company
// shows whether a version was read. The honest row keeps its own text. The row differing only in
// letter case takes the table's, yet has nothing in Claimed, because that comparison folds case.
TEST(ConfirmImages, TheSystemsAnswerDecidesEachRow) {
  struct Case {
    const char* what;
    std::string scanPath;
    ProcessImage answer;
    std::string path, claimed, company;
    bool unconfirmed;
  } cases[] = {
      {"honest", kSvchost, known(kSvchost), kSvchost, "", "Microsoft Corporation", false},
      {"a false path", kSvchost, known(kReal), kReal, kSvchost, "Upd GmbH", false},
      {"letter case only", "c:\\windows\\system32\\SVCHOST.EXE", known(kSvchost), kSvchost, "",
       "Microsoft AG", false},
      {"no path in the scan", "", known(kReal), kReal, "", "Upd GmbH", false},
      {"id taken after the scan began", kSvchost, known(kReal, kScanStart + 1), kSvchost, "",
       "Microsoft Corporation", true},
      {"created as the scan began", kSvchost, known(kReal, kScanStart), kReal, kSvchost, "Upd GmbH",
       false},
      {"access denied",
       kSvchost,
       {ImageAnswer::denied, "", 0, "Zugriff verweigert"},
       kSvchost,
       "",
       "Microsoft Corporation",
       true},
      {"gone", kSvchost, {}, kSvchost, "", "Microsoft Corporation", true},
      {"gone, no path claimed", "", {}, "", "", "Microsoft Corporation", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeWindows w;
    // One entry per case, under the id of the single row below.
    w.images[42] = c.answer;
    w.versions[kReal] = {"Upd GmbH", "Updater"};
    w.versions[kSvchost] = {"Microsoft AG", "Dienst"};
    std::vector<core::rawConn> rows = {row(42, c.scanPath)};
    windows::confirmImages(rows, kScanStart, w.sources());
    EXPECT_EQ(rows[0].Path, c.path);
    EXPECT_EQ(rows[0].Claimed, c.claimed);
    EXPECT_EQ(rows[0].Company, c.company);
    EXPECT_EQ(rows[0].Unconfirmed, c.unconfirmed);
  }
}

// Four rows hold three processes, and two of these share an image.
TEST(ConfirmImages, AsksOncePerProcessAndReadsEachFileOnce) {
  FakeWindows w;
  w.images[42] = known(kReal);
  w.images[43] = known(kReal);
  w.images[7] = known(kSvchost);
  w.versions[kReal] = {"Upd GmbH", "Updater"};
  std::vector<core::rawConn> rows = {row(42, kSvchost), row(7, kSvchost), row(42, kSvchost),
                                     row(43, kSvchost)};
  windows::confirmImages(rows, kScanStart, w.sources());
  // One call, with the repeated 42 left out and the ids in the order they first appear.
  EXPECT_EQ(w.imageCalls, (std::vector<std::vector<int64_t>>{{42, 7, 43}}));
  // Three rows were corrected to kReal but it is read once; svchost.exe is not read, since row 1
  // already had the system's path.
  EXPECT_EQ(w.versionCalls, std::vector<std::string>{kReal});
  for (size_t i : {0u, 2u, 3u}) {
    EXPECT_EQ(rows[i].Path, kReal);
    EXPECT_EQ(rows[i].Claimed, kSvchost);
    EXPECT_EQ(rows[i].Desc, "Updater");
  }
  EXPECT_EQ(rows[1].Path, kSvchost);
  EXPECT_EQ(rows[1].Claimed, "");
  EXPECT_EQ(rows[1].Desc, "Hostprozess");
}

// A version read that stalls (a slow or hung volume) holds the scan no
// longer than the limit: the rows go on without the maker's texts, and the
// stalled read ends on its own later.
TEST(ConfirmImages, AStalledVersionReadDoesNotHoldTheScan) {
  FakeWindows w;
  w.images[42] = known(kReal);
  // The blocked read goes on after confirmImages has returned, possibly past the end of this test.
  // The reader therefore captures its future and flag by value and refers to no local variable.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  windows::ImageSources sources = w.sources();
  sources.versions = [released, finished](const std::string&) {
    // Long enough for any limit; without one the scan waits all of it.
    released.wait_for(std::chrono::seconds(20));
    *finished = true;
    return os::VersionText{"Upd GmbH", "Updater"};
  };
  // Far below the 20 s the reader may block, so returning early can only come from the limit.
  sources.versionLimit = std::chrono::milliseconds(50);
  std::vector<core::rawConn> rows = {row(42, kSvchost)};
  windows::confirmImages(rows, kScanStart, sources);
  EXPECT_FALSE(finished->load()) << "the scan waited for the read";
  // The path is right although the read stalled: rows are decided before any version is read.
  EXPECT_EQ(rows[0].Path, kReal);
  EXPECT_EQ(rows[0].Claimed, kSvchost);
  // Not the claimed file's texts, and not the real file's, which were not read.
  EXPECT_EQ(rows[0].Company, "");
  EXPECT_EQ(rows[0].Desc, "");
  // Lets the stalled read end now instead of after its 20 s.
  release->set_value();
}

// While reads that outlived their limit still run, no more are started: a
// stalled volume costs a bounded number of threads, however many scans.
TEST(ReadVersions, StartsNoReadWhileTooManyStall) {
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> released = release->get_future().share();
  // Atomic and shared, because reads that outlive their call still use it while the loop below
  // goes on.
  auto started = std::make_shared<std::atomic<int>>(0);
  const windows::VersionReader stalling = [released, started](const std::string&) {
    ++*started;
    released.wait_for(std::chrono::seconds(20));
    return os::VersionText{};
  };
  // Three calls more than the bound allows: if each started a read, the count would pass
  // kMaxStalledVersionReads by three.
  for (int i = 0; i < windows::kMaxStalledVersionReads + 3; ++i) {
    windows::readVersions({"C:\\x.exe"}, stalling, std::chrono::milliseconds(20));
  }
  // Has to come before the second half, which needs the stalled reads to end and free their
  // places.
  release->set_value();
  EXPECT_LE(started->load(), windows::kMaxStalledVersionReads);
  // Once they ended, reads go on.
  const windows::VersionReader quick = [](const std::string&) { return os::VersionText{"A", "B"}; };
  std::unordered_map<std::string, os::VersionText> texts;
  // The released reads end a little later, at no known moment, and until then a call may return
  // nothing. Hence up to 200 attempts with 10 ms between them, stopping at the first that brings a
  // text.
  for (int i = 0; i < 200 && texts.empty(); ++i) {
    texts = windows::readVersions({"C:\\y.exe"}, quick, std::chrono::seconds(5));
    if (texts.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(texts["C:\\y.exe"], (os::VersionText{"A", "B"}));
}

// Without rows there are no ids, and confirmImages returns before it asks; otherwise a call with
// an empty list would be recorded here.
TEST(ConfirmImages, AnEmptyScanAsksNothing) {
  FakeWindows w;
  std::vector<core::rawConn> rows;
  windows::confirmImages(rows, kScanStart, w.sources());
  EXPECT_TRUE(w.imageCalls.empty());
}

}  // namespace
