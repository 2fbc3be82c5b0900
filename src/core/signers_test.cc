/*
 * Tests the text and JSON of a signature, then the cache that checks files on a background thread,
 * all without a real file. FakeFiles plays the disk: a test sets stamps and signatures, builds a
 * SignerCache from its options, and the cache's thread reads them back while the checks are
 * counted. The cache tests ask with lookup, call waitIdle and ask again, because a first lookup
 * only queues a path. Where age matters, a ManualClock moves the time. FakeFiles is declared
 * before the cache, so it outlives the cache's thread.
 */
#include "core/signers.h"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <thread>

#include "tests/support/fake_signed_files.h"
#include "tests/support/manual_clock.h"

namespace core {

namespace {

using os::Signature;
using os::SignatureKind;

TEST(SignatureTextTest, PageTextPerKind) {
  const struct {
    SignatureKind kind;
    const char* signer;
    const char* text;
    // The JSON names the kind in its own words: notSigned becomes "unsigned" and unknown becomes
    // an empty string.
    const char* json;
  } cases[] = {
      {SignatureKind::trusted, "Mozilla Corporation", "signiert: Mozilla Corporation",
       R"({"kind":"trusted","signer":"Mozilla Corporation","text":"signiert: Mozilla Corporation"})"},
      {SignatureKind::untrusted, "", "Signatur nicht vertrauenswürdig",
       R"({"kind":"untrusted","signer":"","text":"Signatur nicht vertrauenswürdig"})"},
      {SignatureKind::broken, "", "Signatur ungültig",
       R"({"kind":"broken","signer":"","text":"Signatur ungültig"})"},
      {SignatureKind::notSigned, "", "nicht signiert",
       R"({"kind":"unsigned","signer":"","text":"nicht signiert"})"},
      {SignatureKind::unknown, "", "", R"({"kind":"","signer":"","text":""})"},
      {SignatureKind::trusted, "A <B> & C", "signiert: A <B> & C",
       R"({"kind":"trusted","signer":"A \u003cB\u003e \u0026 C","text":"signiert: A \u003cB\u003e \u0026 C"})"},
  };
  for (const auto& c : cases) {
    const Signature signature{c.kind, c.signer};
    EXPECT_EQ(signatureText(signature), c.text);
    // A fresh string for each case, since appendSignatureJson adds to what is there. The last case
    // shows that only the JSON escapes <, > and &, while signatureText returns them as they are.
    std::string json;
    appendSignatureJson(json, signature);
    EXPECT_EQ(json, c.json);
  }
}

// A machine of files whose stamps and signatures the test sets, and which
// counts the checks and notes the thread they ran on.
struct FakeFiles {
  // Guards the members below, which the cache's thread fills. Tests read threads and told without
  // it, but only after waitIdle, when that thread has nothing left to do.
  std::mutex mu;
  std::map<std::string, os::FileStamp> stamps;
  std::map<std::string, Signature> signatures;
  // Counts signature checks only; a mere look at a stamp leaves no trace here.
  std::map<std::string, int> checks;
  std::vector<std::thread::id> threads;
  std::vector<std::pair<std::string, Signature>> told;

  SignerCache::Options options() {
    SignerCache::Options o;
    // The lambdas hold this, so the FakeFiles object must stay in place for as long as the cache
    // lives.
    o.open = fakeSignedFiles(
        [this](const std::string& p) -> std::optional<os::FileStamp> {
          std::lock_guard<std::mutex> l(mu);
          auto it = stamps.find(p);
          // A path that was never set has no stamp, which is how a test gets a file that cannot be
          // looked at.
          if (it == stamps.end()) return std::nullopt;
          return it->second;
        },
        [this](const std::string& p) {
          std::lock_guard<std::mutex> l(mu);
          ++checks[p];
          threads.push_back(std::this_thread::get_id());
          return signatures[p];
        });
    o.onResult = [this](const std::string& p, const Signature& s) {
      std::lock_guard<std::mutex> l(mu);
      told.emplace_back(p, s);
    };
    return o;
  }
  // Call it while the cache is idle: its thread fetches stamp and signature under separate locks
  // and could otherwise pair an old stamp with a new signature.
  void set(const std::string& path, os::FileStamp stamp, Signature s) {
    std::lock_guard<std::mutex> l(mu);
    stamps[path] = stamp;
    signatures[path] = s;
  }
  // A path that was never checked gives 0, because operator[] creates the missing count.
  int checked(const std::string& path) {
    std::lock_guard<std::mutex> l(mu);
    return checks[path];
  }
};

const Signature kMozilla{SignatureKind::trusted, "Mozilla Corporation"};
const Signature kUnsigned{SignatureKind::notSigned, ""};

TEST(SignerCacheTest, UnknownPathsAreOpenAndCheckedOnceOnAnotherThread) {
  FakeFiles files;
  files.set("C:\\a.exe", {10, 1}, kMozilla);
  files.set("C:\\b.exe", {20, 2}, kUnsigned);
  SignerCache cache(files.options());

  SignerCache::Lookup first = cache.lookup({"C:\\a.exe", "", "C:\\b.exe", "C:\\a.exe"});
  EXPECT_TRUE(first.known.empty());
  // The repeated path is listed twice, as asked, yet the counts below show a single check for it.
  EXPECT_EQ(first.open, (std::vector<std::string>{"C:\\a.exe", "C:\\b.exe", "C:\\a.exe"}));
  cache.waitIdle();

  for (int i = 0; i < 3; ++i) {
    SignerCache::Lookup later = cache.lookup({"C:\\b.exe", "C:\\a.exe"});
    EXPECT_TRUE(later.open.empty());
    ASSERT_EQ(later.known.size(), 2u);
    // Results follow the order of the request, here b before a, not the order in which the files
    // were first asked for.
    EXPECT_EQ(later.known[0], std::make_pair(std::string("C:\\b.exe"), kUnsigned));
    EXPECT_EQ(later.known[1], std::make_pair(std::string("C:\\a.exe"), kMozilla));
  }
  // Lets anything the loop may have queued finish, so that a needless second check would show in
  // the counts.
  cache.waitIdle();
  EXPECT_EQ(files.checked("C:\\a.exe"), 1);
  EXPECT_EQ(files.checked("C:\\b.exe"), 1);
  for (std::thread::id t : files.threads) EXPECT_NE(t, std::this_thread::get_id());
  EXPECT_EQ(files.told.size(), 2u);
}

TEST(SignerCacheTest, ANewStampIsCheckedAnewTheSameStampNot) {
  FakeFiles files;
  files.set("C:\\a.exe", {10, 1}, kUnsigned);
  auto clock = std::make_shared<ManualClock>();
  SignerCache::Options o = files.options();
  o.clock = clock;
  SignerCache cache(std::move(o));
  (void)cache.lookup({"C:\\a.exe"});
  cache.waitIdle();

  // Within the minute nothing is looked at; after it, the stamp is.
  clock->advance(std::chrono::seconds(59));
  // Only the signature changes, not the stamp. A check made in spite of the equal stamp would show
  // as a count of 2.
  files.set("C:\\a.exe", {10, 1}, kMozilla);
  (void)cache.lookup({"C:\\a.exe"});
  cache.waitIdle();
  // 59 + 2 = 61 seconds since the first look, past the limit of 60, so the next lookup queues
  // another look at the stamp.
  clock->advance(std::chrono::seconds(2));
  // A path that is due still gets its kept result at once; the new look happens behind it.
  EXPECT_EQ(cache.lookup({"C:\\a.exe"}).known.at(0).second, kUnsigned);
  cache.waitIdle();
  EXPECT_EQ(files.checked("C:\\a.exe"), 1);

  // The update in place: same path, another size or time.
  const struct {
    os::FileStamp stamp;
    Signature signature;
  } updates[] = {{{11, 1}, kMozilla}, {{11, 2}, kUnsigned}};
  int expected = 1;
  for (const auto& u : updates) {
    files.set("C:\\a.exe", u.stamp, u.signature);
    clock->advance(std::chrono::seconds(61));
    (void)cache.lookup({"C:\\a.exe"});
    cache.waitIdle();
    EXPECT_EQ(files.checked("C:\\a.exe"), ++expected);
    // Asked again after waitIdle, because the lookup before it still answered with the old result.
    EXPECT_EQ(cache.lookup({"C:\\a.exe"}).known.at(0).second, u.signature);
  }
}

TEST(SignerCacheTest, AFileThatCannotBeLookedAtIsKnownAsUnknownAndNotChecked) {
  FakeFiles files;
  SignerCache cache(files.options());
  (void)cache.lookup({"C:\\gone.exe"});
  cache.waitIdle();
  SignerCache::Lookup l = cache.lookup({"C:\\gone.exe"});
  // Known with kind unknown rather than open, so the page does not count the file as still being
  // checked.
  EXPECT_TRUE(l.open.empty());
  ASSERT_EQ(l.known.size(), 1u);
  EXPECT_EQ(l.known[0].second.kind, SignatureKind::unknown);
  EXPECT_EQ(files.checked("C:\\gone.exe"), 0);
  EXPECT_TRUE(files.told.empty());
}

// A file above 256 MiB is not read at all: it shows nothing, as a file that
// cannot be checked, and stays so while its stamp stays. One at the limit is
// checked; another file ID (a file put in its place) counts as a new stamp.
TEST(SignerCacheTest, AFileAboveTheSizeLimitIsNotChecked) {
  // 256 << 20 is 268435456 bytes: a file of exactly that size is checked, one byte more is not.
  // Written out here, so a change to kMaxSignedFileBytes makes this test fail.
  constexpr int64_t kLimit = int64_t{256} << 20;
  FakeFiles files;
  files.set("C:\\gross.exe", {kLimit + 1, 1}, kMozilla);
  files.set("C:\\grenze.exe", {kLimit, 1}, kMozilla);
  auto clock = std::make_shared<ManualClock>();
  SignerCache::Options o = files.options();
  o.clock = clock;
  SignerCache cache(std::move(o));
  (void)cache.lookup({"C:\\gross.exe", "C:\\grenze.exe"});
  cache.waitIdle();
  SignerCache::Lookup l = cache.lookup({"C:\\gross.exe", "C:\\grenze.exe"});
  ASSERT_EQ(l.known.size(), 2u);
  EXPECT_EQ(l.known[0].second.kind, SignatureKind::unknown);
  EXPECT_EQ(l.known[1].second, kMozilla);
  // Makes the large file's stamp due, so the count of 0 below also covers a second look.
  clock->advance(std::chrono::seconds(61));
  (void)cache.lookup({"C:\\gross.exe"});
  cache.waitIdle();
  EXPECT_EQ(files.checked("C:\\gross.exe"), 0);
  EXPECT_EQ(files.checked("C:\\grenze.exe"), 1);
  EXPECT_TRUE(files.told.size() == 1u && files.told[0].first == "C:\\grenze.exe");

  // The same size and time, but another file: checked anew.
  files.set("C:\\grenze.exe", {kLimit, 1, 7, 42}, kUnsigned);
  // The clock now stands at 122 seconds. grenze.exe was last looked at at 0, as only gross.exe was
  // asked for at 61, so its stamp is due.
  clock->advance(std::chrono::seconds(61));
  (void)cache.lookup({"C:\\grenze.exe"});
  cache.waitIdle();
  EXPECT_EQ(files.checked("C:\\grenze.exe"), 2);
  EXPECT_EQ(cache.lookup({"C:\\grenze.exe"}).known.at(0).second, kUnsigned);
}

TEST(SignerCacheTest, KeepsAtMostCapacityFilesDroppingTheOneAskedForLongestAgo) {
  FakeFiles files;
  for (const char* p : {"a", "b", "c"}) files.set(p, {1, 1}, kUnsigned);
  SignerCache::Options o = files.options();
  o.capacity = 2;
  SignerCache cache(std::move(o));
  (void)cache.lookup({"a", "b"});
  cache.waitIdle();
  (void)cache.lookup({"a"});  // b is now the one asked for longest ago
  (void)cache.lookup({"c"});
  cache.waitIdle();
  SignerCache::Lookup l = cache.lookup({"a", "b", "c"});
  // Storing c went over the capacity of 2 and dropped b. This lookup queues b again, which gives
  // it the second check counted below.
  EXPECT_EQ(l.open, std::vector<std::string>{"b"});
  ASSERT_EQ(l.known.size(), 2u);
  EXPECT_EQ(l.known[0].first, "a");
  EXPECT_EQ(l.known[1].first, "c");
  cache.waitIdle();
  EXPECT_EQ(files.checked("a"), 1);
  EXPECT_EQ(files.checked("b"), 2);
}

}  // namespace

}  // namespace core
