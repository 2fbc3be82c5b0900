/*
 * Checks the history store over an in-memory folder and a manually set clock. The fixture owns
 * both and hands them to each store it opens, so opening a second store on the same fixture acts
 * as a restart of the program. A test feeds lists of programs through pairs of begin and finish
 * calls, moves the clock in between, and then looks at one or more results: the snapshot, the
 * stored file decoded again, the recorded file calls and the log entries. Two tests hold several
 * scan tickets open at once, one in fixed finishing orders and one from real threads.
 */
#include "core/history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/history_handler.h"
#include "tests/support/manual_clock.h"
#include "text/unicode.h"

namespace core {

namespace {

// The data folder as a table of files. A failing replace or rename leaves
// every file as it was, as the real atomic replace does.
class FakeFiles : public StoreFiles {
 public:
  // Guards the members below inside the overrides, count and file, because
  // ConcurrentScansFromThreads reaches the folder from many threads. Tests also touch the members
  // directly without it, which is fine only while no other thread uses the store.
  std::mutex mu;
  // The transparent std::less<> lets find take a string_view without first building a std::string.
  std::map<std::string, std::string, std::less<>> files;
  // While one of these is set, the matching call fails with its text; a test resets it to let
  // calls succeed again.
  std::optional<std::string> readError, replaceError, renameError;
  std::vector<std::string> calls;
  size_t maxBytesAsked = 0;

  Result<std::optional<std::string>> read(std::string_view name, size_t maxBytes) override {
    std::lock_guard<std::mutex> l(mu);
    // Noted before a failure is decided, here and in the two calls below, so failed attempts are
    // counted too. The count of 3 in FailedWriteKeepsTheOldFileAndIsTriedAgain depends on it.
    calls.push_back("read " + std::string(name));
    // The limit is noted but not applied: an oversized file comes back whole, so the store itself
    // has to notice the length, as the case "too long" expects.
    maxBytesAsked = maxBytes;
    if (readError) return fail(*readError);
    auto it = files.find(name);
    // A missing file is a success without a value, which keeps a first start apart from a read
    // error. The store treats the two very differently: after an error it writes nothing for the
    // whole run.
    if (it == files.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  Status replace(std::string_view name, std::string_view bytes) override {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back("replace " + std::string(name));
    if (replaceError) return fail(*replaceError);
    files[std::string(name)] = std::string(bytes);
    return {};
  }
  Status rename(std::string_view from, std::string_view to) override {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back("rename " + std::string(from) + " " + std::string(to));
    if (renameError) return fail(*renameError);
    auto it = files.find(from);
    if (it == files.end()) return fail("nicht gefunden");
    // An existing target is overwritten. The damaged-file test needs this, as an older
    // verlauf.json.defekt is already in its folder.
    files[std::string(to)] = it->second;
    files.erase(it);
    return {};
  }

  size_t count(const std::string& call) {
    std::lock_guard<std::mutex> l(mu);
    return std::count(calls.begin(), calls.end(), call);
  }
  std::string file(const std::string& name) {
    std::lock_guard<std::mutex> l(mu);
    auto it = files.find(name);
    // A visible mark for a missing file, so that comparisons tell it apart from an empty one.
    return it == files.end() ? "<keine>" : it->second;
  }
};

constexpr int64_t kStart = 1797497121;  // 2026-12-17T08:45:21Z

std::chrono::system_clock::time_point atSecond(int64_t s) {
  return std::chrono::system_clock::time_point(std::chrono::seconds(s));
}

// A manual clock's wall time in whole seconds, read and set as a number.
class WallSeconds {
 public:
  explicit WallSeconds(ManualClock& clock) : clock_(clock) {}
  // Implicit on purpose of use: tests write "cSeen = now" and do arithmetic on the result. The
  // floor rounds toward the past, so a part of a second never counts as a whole one, even before
  // 1970.
  operator int64_t() const {
    return std::chrono::floor<std::chrono::seconds>(clock_.wallNow().time_since_epoch()).count();
  }
  WallSeconds& operator=(int64_t s) {
    clock_.setWallNow(atSecond(s));
    return *this;
  }
  // The sum goes through the conversion above and the assignment from int64_t, so this is a read
  // followed by a set and not one atomic step. Only one thread at a time may move the clock this
  // way.
  WallSeconds& operator+=(int64_t d) { return *this = *this + d; }
  WallSeconds& operator-=(int64_t d) { return *this = *this - d; }

 private:
  ManualClock& clock_;
};

// Borrows both texts. String literals are fine; text from a std::string must stay alive and
// unmoved until app() has copied it into the connection.
struct Host {
  const char* remote;
  const char* host;
};

// Builds a program as a scan reports it, with the path in lower case as its key:
// "C:\\Tools\\App.exe" gives the key "c:\\tools\\app.exe". Without explicit hosts it gets one
// nameless connection, so tests that do not care about hosts can leave them out.
App app(const std::string& path, std::vector<Host> hosts = {{"8.8.8.8", ""}}) {
  App a;
  a.Key = text::toLowerSimple(path);
  a.Path = path;
  // Without a backslash find_last_of gives npos, and npos + 1 wraps to 0, so the whole text
  // becomes the name; an empty path gives an empty name.
  a.Name = path.substr(path.find_last_of('\\') + 1);
  for (const Host& h : hosts) a.Conns.push_back(Conn{h.remote, h.host, 443});
  return a;
}

class HistoryStoreTest : public testing::Test {
 protected:
  // Each call builds a new store over the same folder, clock and log. The options point into the
  // fixture, so a store must not outlive the test that opened it.
  std::unique_ptr<HistoryStore> open(bool readOnly = false) {
    HistoryStore::Options o;
    o.files = &files;
    o.clock = clock;
    o.log = [this](std::string_view m) {
      // The store may log from whichever thread is calling it, so the entry is added under a lock.
      std::lock_guard<std::mutex> l(logMu);
      log.emplace_back(m);
    };
    o.readOnly = readOnly;
    return std::make_unique<HistoryStore>(std::move(o));
  }
  // Takes a ticket and finishes it at once, so scans made through this helper never overlap and
  // apply in the order of the calls.
  void scan(HistoryStore& store, const std::vector<App>& apps) {
    store.finishScan(store.beginScan(), apps);
  }
  // Returns null for an unknown key. The pointer is borrowed: it is good only while the snapshot,
  // or another holder of the same record, is alive.
  static const HistoryApp* find(const HistorySnapshot& s, const std::string& key) {
    for (const HistoryRecord& a : s.apps)
      if (a->Key == key) return a.get();
    return nullptr;
  }
  static std::vector<std::string> keys(const HistorySnapshot& s) {
    std::vector<std::string> out;
    for (const HistoryRecord& a : s.apps) out.push_back(a->Key);
    return out;
  }
  // The keys of the programs that count as new.
  static std::vector<std::string> newKeys(const HistoryStore& store) {
    // Taken anew on each call, so the answer follows the clock when a test moves it between two
    // calls.
    const HistorySnapshot s = store.snapshot();
    std::vector<std::string> out;
    for (const HistoryRecord& a : s.apps) {
      if (s.isNew(*a)) out.push_back(a->Key);
    }
    return out;
  }

  FakeFiles files;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>(atSecond(kStart));
  // Holds a reference to the clock, so it has to be declared after the member it is built from.
  WallSeconds now{*clock};
  std::mutex logMu;
  std::vector<std::string> log;
};

TEST_F(HistoryStoreTest, FirstScanIsTheBaselineLaterProgramsAreNewFor24Hours) {
  auto store = open();
  scan(*store, {});  // an empty scan leaves the history empty: no baseline yet
  scan(*store, {app("C:\\a.exe"), app("C:\\b.exe")});
  EXPECT_EQ(newKeys(*store), std::vector<std::string>{});

  now += 60;
  scan(*store, {app("C:\\a.exe"), app("C:\\c.exe")});
  const int64_t cSeen = now;
  EXPECT_EQ(newKeys(*store), std::vector<std::string>{"c:\\c.exe"});

  // The window is half open: with c.exe first seen at second T, it is new up to T + 86399 and no
  // longer at T + 86400.
  now = cSeen + 24 * 3600 - 1;
  EXPECT_EQ(newKeys(*store), std::vector<std::string>{"c:\\c.exe"});
  now = cSeen + 24 * 3600;
  EXPECT_EQ(newKeys(*store), std::vector<std::string>{});
}

TEST_F(HistoryStoreTest, RecordFollowsTheScans) {
  auto store = open();
  App first = app("C:\\Tools\\App.exe");
  first.Company = "Alt GmbH";
  first.Desc = "Alt";
  // other.exe is missing from the second scan and serves as the control: its count, time and scan
  // number must stay as the first scan left them.
  scan(*store, {first, app("C:\\other.exe")});
  now += 90;
  App second = app("C:\\TOOLS\\app.exe");  // same key, other letter case
  second.Key = first.Key;
  second.Company = "Neu GmbH";
  second.Desc = "Neu";
  second.System = true;
  scan(*store, {second});

  const HistorySnapshot s = store->snapshot();
  EXPECT_EQ(keys(s), (std::vector<std::string>{"c:\\tools\\app.exe", "c:\\other.exe"}));
  const HistoryApp& a = *s.apps[0];
  EXPECT_EQ(a.Name, "app.exe");
  EXPECT_EQ(a.Path, "C:\\TOOLS\\app.exe");
  EXPECT_EQ(a.Company, "Neu GmbH");
  EXPECT_EQ(a.Desc, "Neu");
  EXPECT_TRUE(a.System);
  EXPECT_EQ(a.FirstSeen, kStart);
  EXPECT_EQ(a.LastSeen, kStart + 90);
  EXPECT_EQ(a.Scans, 2);
  EXPECT_EQ(s.apps[1]->Scans, 1);
  EXPECT_EQ(s.apps[1]->LastSeen, kStart);
  // Online: in the latest scan.
  EXPECT_EQ(a.LastScan, s.onlineScan);
  EXPECT_NE(s.apps[1]->LastScan, s.onlineScan);
}

TEST_F(HistoryStoreTest, HostsMostRecentFirstOncePerTextAndAddressAtMost20) {
  using Hosts = std::vector<Host>;
  const struct {
    const char* what;
    std::vector<Hosts> scans;
    std::vector<std::string> texts;
  } cases[] = {
      {"name when known, else the address; one text per scan endpoint",
       {Hosts{{"8.8.8.8", "dns.google"}, {"1.1.1.1", ""}, {"8.8.8.8", "dns.google"}}},
       {"dns.google", "1.1.1.1"}},
      {"a later scan goes in front, its repeats move forward",
       {Hosts{{"1.1.1.1", ""}, {"2.2.2.2", ""}}, Hosts{{"3.3.3.3", ""}, {"1.1.1.1", ""}}},
       {"3.3.3.3", "1.1.1.1", "2.2.2.2"}},
      {"a name found later replaces the address",
       {Hosts{{"1.1.1.1", ""}, {"2.2.2.2", ""}}, Hosts{{"1.1.1.1", "one.one"}}},
       {"one.one", "2.2.2.2"}},
      {"a known name stays when a scan has none for the address",
       {Hosts{{"1.1.1.1", "one.one"}}, Hosts{{"2.2.2.2", ""}, {"1.1.1.1", ""}}},
       {"2.2.2.2", "one.one"}},
      {"two addresses of one name stand once",
       {Hosts{{"1.1.1.1", "cdn.example"}}, Hosts{{"1.1.1.2", "cdn.example"}}},
       {"cdn.example"}},
  };
  for (const auto& c : cases) {
    // A folder of its own for each case, so that no history is read back from the case before.
    FakeFiles fresh;
    HistoryStore store(
        {&fresh, std::make_shared<ManualClock>(atSecond(0)), [](std::string_view) {}, false});
    for (const auto& hosts : c.scans) scan(store, {app("C:\\x.exe", hosts)});
    const HistorySnapshot s = store.snapshot();
    ASSERT_EQ(s.apps.size(), 1u) << c.what;
    std::vector<std::string> texts;
    for (const HistoryHost& h : s.apps[0]->Hosts) texts.emplace_back(h.text());
    EXPECT_EQ(texts, c.texts) << c.what;
  }

  // Bound: 15 addresses, then 15 others: the newest 15 and the 5 most recent
  // of the first scan.
  auto store = open();
  std::vector<Host> first, second;
  std::vector<std::string> names;
  // All names are built before the first c_str() is taken. Growing the vector later could move the
  // short strings and leave the pointers in Host dangling.
  for (int i = 0; i < 30; ++i) names.push_back("10.0.0." + std::to_string(i));
  for (int i = 0; i < 15; ++i) first.push_back({names[i].c_str(), ""});
  for (int i = 15; i < 30; ++i) second.push_back({names[i].c_str(), ""});
  scan(*store, {app("C:\\x.exe", first)});
  scan(*store, {app("C:\\x.exe", second)});
  std::vector<std::string> expected(names.begin() + 15, names.end());
  expected.insert(expected.end(), names.begin(), names.begin() + 5);
  const HistorySnapshot s = store->snapshot();
  std::vector<std::string> texts;
  for (const HistoryHost& h : s.apps[0]->Hosts) texts.emplace_back(h.text());
  EXPECT_EQ(texts, expected);
}

TEST_F(HistoryStoreTest, KnowsThePathsOfItsProgramsExactly) {
  auto store = open();
  // A program known by name alone has an empty path in its record, yet the last check below wants
  // hasPath("") to be false: an empty text must not match it.
  App noPath = app("");
  noPath.Key = "name:svchost";
  scan(*store, {app("C:\\Tools\\App.exe"), noPath});
  now += 60;
  scan(*store, {app("C:\\b.exe")});  // earlier programs stay known
  EXPECT_TRUE(store->hasPath("C:\\Tools\\App.exe"));
  EXPECT_TRUE(store->hasPath("C:\\b.exe"));
  EXPECT_FALSE(store->hasPath("c:\\tools\\app.exe"));
  EXPECT_FALSE(store->hasPath("C:\\Tools\\App.ex"));
  EXPECT_FALSE(store->hasPath(""));
}

// A signature is kept by exact path, survives later scans of the same path,
// is written with the next write, and read back after a restart; a program
// seen under another path has had no check.
TEST_F(HistoryStoreTest, KeepsTheLastSignatureOfAProgram) {
  const os::Signature trusted{os::SignatureKind::trusted, "App GmbH"};
  const os::Signature broken{os::SignatureKind::broken, ""};
  {
    auto store = open();
    scan(*store, {app("C:\\Tools\\App.exe"), app("C:\\b.exe")});
    // Two results for one path, so that the check below shows the later one winning over the
    // earlier.
    store->noteSignature("C:\\Tools\\App.exe", broken);
    store->noteSignature("C:\\Tools\\App.exe", trusted);
    store->noteSignature("c:\\tools\\app.exe", broken);  // another text: no program
    store->noteSignature("", broken);
    now += 60;
    scan(*store, {app("C:\\Tools\\App.exe")});
    const HistorySnapshot s = store->snapshot();
    EXPECT_EQ(find(s, "c:\\tools\\app.exe")->Signature, trusted);
    EXPECT_EQ(find(s, "c:\\b.exe")->Signature, os::Signature{});
    store->flush();
  }
  const std::string written = files.file(std::string(kHistoryFile));
  EXPECT_NE(written.find("\"signature\":\"trusted\",\"signer\":\"App GmbH\""), std::string::npos)
      << written;
  // The first and the last occurrence are the same, so the field is written once: b.exe, which had
  // no check, is stored without it.
  EXPECT_EQ(written.find("\"signature\""), written.rfind("\"signature\""));
  auto store = open();
  EXPECT_EQ(find(store->snapshot(), "c:\\tools\\app.exe")->Signature, trusted);
  // The same program under another spelling of its path: the check was of
  // the other text.
  now += 60;
  scan(*store, {app("C:\\TOOLS\\App.exe")});
  EXPECT_EQ(find(store->snapshot(), "c:\\tools\\app.exe")->Signature, os::Signature{});
}

// A program that once named a false path keeps that mark; whether its path
// was confirmed is the latest scan's word.
TEST_F(HistoryStoreTest, KeepsTheFalsePathAProgramNamed) {
  auto store = open();
  App liar = app("C:\\Temp\\upd.exe");
  liar.Claimed = "C:\\Windows\\System32\\svchost.exe";
  liar.Unconfirmed = true;
  scan(*store, {liar});
  now += 60;
  // This scan names no false path and leaves the program confirmed, which separates the mark that
  // lasts from the one that follows the latest scan.
  scan(*store, {app("C:\\Temp\\upd.exe")});
  const HistoryApp* a = find(store->snapshot(), "c:\\temp\\upd.exe");
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->Claimed, liar.Claimed);
  EXPECT_FALSE(a->Unconfirmed);
  store->flush();
  EXPECT_EQ(find(open()->snapshot(), "c:\\temp\\upd.exe")->Claimed, liar.Claimed);
}

TEST_F(HistoryStoreTest, BoundDropsTheProgramSeenLongestAgo) {
  auto store = open();
  auto batch = [](int from, int to) {
    std::vector<App> apps;
    for (int i = from; i < to; ++i) {
      char name[32];
      std::snprintf(name, sizeof name, "C:\\p%04d.exe", i);
      apps.push_back(app(name));
    }
    return apps;
  };
  // The clock stands still through this whole test, so all programs have the same LastSeen. Which
  // one goes first must therefore be decided by the order of the scans and not by the seconds.
  scan(*store, batch(0, 1000));     // the oldest
  scan(*store, batch(1000, 2000));  // full now
  std::vector<App> third = batch(2000, 2002);
  // With 2000 programs known, the third scan adds two, p2000 and p2001, and renews p0999 and
  // p0500. That makes 2002, so two must go: p0998 and p0997, the end of the order once p0999 has
  // moved forward.
  third.push_back(batch(999, 1000)[0]);  // seen again: stays
  third.push_back(batch(500, 501)[0]);
  scan(*store, third);

  HistorySnapshot s = store->snapshot();
  ASSERT_EQ(s.apps.size(), kMaxHistoryApps);
  // Two of the first scan went, the last two of it in the history's order.
  EXPECT_EQ(find(s, "c:\\p0998.exe"), nullptr);
  EXPECT_EQ(find(s, "c:\\p0997.exe"), nullptr);
  EXPECT_NE(find(s, "c:\\p0996.exe"), nullptr);
  EXPECT_NE(find(s, "c:\\p0999.exe"), nullptr);
  EXPECT_NE(find(s, "c:\\p0500.exe"), nullptr);
  EXPECT_NE(find(s, "c:\\p2001.exe"), nullptr);
  EXPECT_EQ(s.apps.back()->Key, "c:\\p0996.exe");

  // One scan with more programs than the bound keeps the bound.
  scan(*store, batch(3000, 3000 + kMaxHistoryApps + 1));
  s = store->snapshot();
  ASSERT_EQ(s.apps.size(), kMaxHistoryApps);
  EXPECT_EQ(s.apps.front()->Key, "c:\\p3000.exe");
  EXPECT_EQ(s.apps.back()->Key, "c:\\p4999.exe");
}

TEST_F(HistoryStoreTest, RestartReadsTheHistoryBack) {
  HistorySnapshot before;
  {
    auto first = open();
    scan(*first, {app("C:\\a.exe", {{"8.8.8.8", "dns.google"}})});
    now += 30;
    scan(*first, {app("C:\\a.exe", {{"1.1.1.1", ""}}), app("C:\\b.exe")});
    // Kept beyond the life of its store: the snapshot holds its records itself, so it can be
    // compared with what the second store reads.
    before = first->snapshot();
    first->flush();
  }
  auto store = open();
  const HistorySnapshot s = store->snapshot();
  ASSERT_EQ(keys(s), (std::vector<std::string>{"c:\\a.exe", "c:\\b.exe"}));
  EXPECT_EQ(s.onlineScan, 0u);  // nothing is online until a scan
  const HistoryApp& a = *s.apps[0];
  EXPECT_EQ(a.FirstSeen, kStart);
  EXPECT_EQ(a.LastSeen, kStart + 30);
  EXPECT_EQ(a.Scans, 2);
  ASSERT_EQ(a.Hosts.size(), 2u);
  EXPECT_EQ(a.Hosts[0].text(), "1.1.1.1");
  EXPECT_EQ(a.Hosts[1].text(), "dns.google");
  EXPECT_EQ(newKeys(*store), std::vector<std::string>{"c:\\b.exe"});
  // Both sides get the same scan number, 2, because the reopened store reports 0 until it has
  // scanned. The comparison of the encoded texts then covers the fields not checked one by one
  // above.
  EXPECT_EQ(encodeHistory({2, before.apps}), encodeHistory({2, s.apps}));  // all of it

  // The next scan continues the history: no new baseline, the count goes on.
  now += 30;
  scan(*store, {app("C:\\c.exe")});
  EXPECT_EQ(newKeys(*store), (std::vector<std::string>{"c:\\c.exe", "c:\\b.exe"}));
  // Two scans were stored before the restart, so this one is the third. Starting again at 1 would
  // collide with the scan numbers held in the stored records.
  EXPECT_EQ(store->snapshot().onlineScan, 3u);
  EXPECT_TRUE(log.empty());
}

TEST_F(HistoryStoreTest, DamagedFileIsSetAsideAndTheStoreStartsAfresh) {
  const struct {
    const char* what;
    std::string content;
    std::optional<std::string> readError;
    const char* reason;
  } cases[] = {
      {"not JSON", "{\"version\":1,\"lastScan\":", std::nullopt, "ungültiges JSON"},
      {"other version", "{\"version\":2,\"lastScan\":0,\"apps\":[]}", std::nullopt,
       "unbekannte Version 2"},
      {"too long", std::string(kMaxHistoryFileBytes + 1, ' '), std::nullopt,
       "Datei größer als 4194304 Bytes"},
  };
  for (const auto& c : cases) {
    // The folder starts with an older set-aside file, which must give way to the damaged one.
    files.files = {{"verlauf.json", c.content}, {"verlauf.json.defekt", "ältere"}};
    files.readError = c.readError;
    log.clear();
    auto store = open();
    files.readError.reset();
    EXPECT_EQ(files.maxBytesAsked, kMaxHistoryFileBytes);
    EXPECT_EQ(files.file("verlauf.json.defekt"), c.content) << c.what;
    EXPECT_EQ(files.file("verlauf.json"), "<keine>") << c.what;
    ASSERT_EQ(log.size(), 1u) << c.what;
    const std::string tail = "): nach verlauf.json.defekt verschoben, neu begonnen";
    // A search limited to position 0, so it yields 0 only if the entry starts with this text.
    EXPECT_EQ(log[0].rfind("Verlauf unlesbar (", 0), 0u) << log[0];
    EXPECT_NE(log[0].find(c.reason), std::string::npos) << log[0];
    EXPECT_TRUE(log[0].ends_with(tail)) << log[0];
    EXPECT_TRUE(store->snapshot().apps.empty()) << c.what;

    // A fresh start: the next scan is the baseline, and it is written anew.
    scan(*store, {app("C:\\a.exe")});
    EXPECT_EQ(newKeys(*store), std::vector<std::string>{}) << c.what;
    EXPECT_TRUE(decodeHistory(files.file("verlauf.json")).ok()) << c.what;
    EXPECT_EQ(files.file("verlauf.json.defekt"), c.content) << c.what;
  }
}

// A file that cannot be read (another program holds it, the disk fails)
// may be perfectly good: it stays as it is, the run keeps its history in
// memory and writes nothing, and one log entry says so.
TEST_F(HistoryStoreTest, AFileThatCannotBeReadIsKeptAndNeverOverwritten) {
  // A valid file, so the byte comparison at the end shows that it was left alone and not just
  // written again in another form.
  const std::string good = encodeHistory({1, {}});
  for (const char* error : {"Freigabeverletzung", "E/A-Fehler"}) {
    files.files = {{"verlauf.json", good}};
    files.calls.clear();
    files.readError = error;
    log.clear();
    auto store = open();
    files.readError.reset();
    ASSERT_EQ(log.size(), 1u) << error;
    EXPECT_EQ(log[0], "Verlauf nicht lesbar (" + std::string(error) +
                          "): verlauf.json bleibt unverändert, der Verlauf bleibt in diesem "
                          "Lauf nur im Speicher");
    scan(*store, {app("C:\\a.exe")});
    // 60 seconds are well past the write interval, so neither the waiting time nor a lack of
    // changes can explain that no write follows.
    now += 60;
    store->writeIfDue();
    store->flush();
    EXPECT_EQ(store->snapshot().apps.size(), 1u) << error;
    // Compares the complete list of calls: one read, and no replace or rename, even after
    // writeIfDue and flush.
    EXPECT_EQ(files.calls, std::vector<std::string>{"read verlauf.json"}) << error;
    EXPECT_EQ(files.file("verlauf.json"), good) << error;
    EXPECT_EQ(files.file("verlauf.json.defekt"), "<keine>") << error;
    EXPECT_EQ(log.size(), 1u) << error;
  }
}

TEST_F(HistoryStoreTest, DamagedFileThatCannotBeSetAsideIsNeverOverwritten) {
  files.files = {{"verlauf.json", "kaputt"}};
  files.renameError = "Datei gesperrt";
  auto store = open();
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("Umbenennen in verlauf.json.defekt fehlgeschlagen (Datei gesperrt)"),
            std::string::npos)
      << log[0];
  scan(*store, {app("C:\\a.exe")});
  // A flush ignores the interval, so it would write if writing were still allowed. The file that
  // could not be moved is the only copy of its content.
  store->flush();
  EXPECT_EQ(files.count("replace verlauf.json"), 0u);
  EXPECT_EQ(files.file("verlauf.json"), "kaputt");
  EXPECT_EQ(store->snapshot().apps.size(), 1u);  // the program runs on
}

TEST_F(HistoryStoreTest, WritesWholeFilesAtMostEvery10Seconds) {
  auto store = open();
  store->flush();
  EXPECT_EQ(files.count("replace verlauf.json"), 0u);  // nothing changed

  scan(*store, {app("C:\\a.exe")});  // the first write is due at once
  EXPECT_EQ(files.count("replace verlauf.json"), 1u);
  // Seconds after the first write: the change comes at 5, the check at 9 is too early, and the one
  // at 10 writes. The change has to stay pending until then, since no further scan follows it.
  now += 5;
  scan(*store, {app("C:\\b.exe")});
  now += 4;
  store->writeIfDue();
  EXPECT_EQ(files.count("replace verlauf.json"), 1u);
  now += 1;  // 10 seconds after the first write
  store->writeIfDue();
  EXPECT_EQ(files.count("replace verlauf.json"), 2u);
  store->writeIfDue();
  store->flush();
  EXPECT_EQ(files.count("replace verlauf.json"), 2u);  // nothing changed since

  now += 1;
  scan(*store, {app("C:\\c.exe")});
  EXPECT_EQ(files.count("replace verlauf.json"), 2u);
  store->flush();  // at quit, whatever the time
  EXPECT_EQ(files.count("replace verlauf.json"), 3u);

  // Each write is the whole history, through replace only.
  const Result<HistoryState> s = decodeHistory(files.file("verlauf.json"));
  ASSERT_TRUE(s.ok()) << s.message();
  EXPECT_EQ(s.value().apps.size(), 3u);
  EXPECT_EQ(s.value().lastScan, 3u);
  for (const std::string& call : files.calls) {
    EXPECT_TRUE(call == "read verlauf.json" || call == "replace verlauf.json") << call;
  }

  // A clock turned back does not hold writes off.
  now -= 3600;
  scan(*store, {app("C:\\d.exe")});
  EXPECT_EQ(files.count("replace verlauf.json"), 4u);
}

TEST_F(HistoryStoreTest, FailedWriteKeepsTheOldFileAndIsTriedAgain) {
  auto store = open();
  scan(*store, {app("C:\\a.exe")});
  const std::string good = files.file("verlauf.json");
  files.replaceError = "Datenträger voll";
  // Writes are tried at 0, 10 and 20 seconds; the last two fail, but only one log entry is made.
  // At 25 the attempt at 20 still holds the next one off, and at 30 it succeeds with all three
  // programs.
  now += 10;
  scan(*store, {app("C:\\b.exe")});
  now += 10;
  scan(*store, {app("C:\\c.exe")});
  EXPECT_EQ(files.count("replace verlauf.json"), 3u);
  EXPECT_EQ(files.file("verlauf.json"), good);
  EXPECT_EQ(log, std::vector<std::string>{"Verlauf speichern fehlgeschlagen: Datenträger voll"});

  files.replaceError.reset();
  now += 5;
  store->writeIfDue();  // not due yet: the failed attempt counts
  EXPECT_EQ(files.count("replace verlauf.json"), 3u);
  now += 5;
  store->writeIfDue();
  const Result<HistoryState> s = decodeHistory(files.file("verlauf.json"));
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(s.value().apps.size(), 3u);
  EXPECT_EQ(log.size(), 1u);
}

TEST_F(HistoryStoreTest, ReadOnlyStoreNeverWritesOrRenames) {
  files.files = {{"verlauf.json", "kaputt"}};
  auto store = open(/*readOnly=*/true);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find("leer begonnen"), std::string::npos) << log[0];
  scan(*store, {app("C:\\a.exe")});
  store->flush();
  // The damaged file is read but neither set aside nor replaced, while the scan still shows up in
  // memory.
  EXPECT_EQ(files.calls, std::vector<std::string>{"read verlauf.json"});
  EXPECT_EQ(store->snapshot().apps.size(), 1u);
}

// Three overlapping scans: ticket 0 sees a.exe with host h0, ticket 1 a.exe
// with h1 and b.exe, ticket 2 a.exe with h2. Whatever order they finish in
// (or drop out), the history is that of the scans applied in ticket order.
TEST_F(HistoryStoreTest, OverlappingScansApplyInTicketOrder) {
  const struct {
    // In {2, -2, 0}, ticket 2 finishes first and has to wait, -2 drops ticket 1, and finishing
    // ticket 0 then lets scans 0 and 2 through: hosts h2, h0 and two scans.
    std::vector<int> finishOrder;  // -(t+1) drops ticket t unfinished
    std::vector<std::string> hosts;
    int64_t aScans;
    int64_t aFirstSeen;
    int64_t bScans;  // 0: never seen
    bool bOnline;
  } cases[] = {
      {{0, 1, 2}, {"h2", "h1", "h0"}, 3, kStart, 1, false},
      {{2, 1, 0}, {"h2", "h1", "h0"}, 3, kStart, 1, false},
      {{1, 2, 0}, {"h2", "h1", "h0"}, 3, kStart, 1, false},
      {{2, 0, 1}, {"h2", "h1", "h0"}, 3, kStart, 1, false},
      {{2, -2, 0}, {"h2", "h0"}, 2, kStart, 0, false},
      {{0, 1, -3}, {"h1", "h0"}, 2, kStart, 1, true},
      {{-3, 1, 0}, {"h1", "h0"}, 2, kStart, 1, true},
      {{2, 1, -1}, {"h2", "h1"}, 2, kStart + 10, 1, false},
  };
  for (const auto& c : cases) {
    FakeFiles fresh;
    auto clock = std::make_shared<ManualClock>(atSecond(kStart));
    HistoryStore store({&fresh, clock, [](std::string_view) {}, false});
    std::vector<std::optional<HistoryStore::Ticket>> tickets;
    for (int t = 0; t < 3; ++t) {
      // The time of a scan is that of its ticket: the three are taken at kStart, kStart + 10 and
      // kStart + 20, and all are finished later, when the clock shows kStart + 30.
      tickets.emplace_back(store.beginScan());
      clock->advance(std::chrono::seconds(10));
    }
    const std::vector<std::vector<App>> apps = {
        {app("C:\\a.exe", {{"1.0.0.0", "h0"}})},
        {app("C:\\a.exe", {{"1.0.0.1", "h1"}}), app("C:\\b.exe")},
        {app("C:\\a.exe", {{"1.0.0.2", "h2"}})},
    };
    std::string order;
    for (int f : c.finishOrder) {
      order += std::to_string(f) + " ";
      // Turns -1, -2 and -3 into tickets 0, 1 and 2. The offset of one is needed because ticket 0
      // has no negative form.
      const int t = f < 0 ? -f - 1 : f;
      // Nothing is applied while ticket 0 is open.
      if (tickets[0]) {
        EXPECT_TRUE(store.snapshot().apps.empty()) << order;
      }
      if (f >= 0) store.finishScan(std::move(*tickets[t]), apps[t]);
      // For a dropped ticket this is the drop itself, as destroying it unfinished releases its
      // place in the order. For a finished one it destroys the moved-from rest, which must not
      // count a second time. It also empties tickets[0], which ends the check above.
      tickets[t].reset();
    }
    const HistorySnapshot s = store.snapshot();
    // a.exe is in all three scans, so its expected count is also the number of scans applied; a
    // dropped ticket uses up no scan number.
    EXPECT_EQ(s.onlineScan, static_cast<uint64_t>(c.aScans)) << order;
    const HistoryApp* a = find(s, "c:\\a.exe");
    ASSERT_TRUE(a) << order;
    std::vector<std::string> hosts;
    for (const HistoryHost& h : a->Hosts) hosts.emplace_back(h.text());
    EXPECT_EQ(hosts, c.hosts) << order;
    EXPECT_EQ(a->Scans, c.aScans) << order;
    EXPECT_EQ(a->FirstSeen, c.aFirstSeen) << order;  // the time its first ticket was taken
    // The latest scan that was applied sets the time: ticket 2 gives kStart + 20, and without it
    // ticket 1 gives kStart + 10.
    EXPECT_EQ(a->LastSeen, kStart + 10 * (c.hosts[0] == "h2" ? 2 : 1)) << order;
    const HistoryApp* b = find(s, "c:\\b.exe");
    ASSERT_EQ(b != nullptr, c.bScans > 0) << order;
    if (b) {
      EXPECT_EQ(b->Scans, c.bScans) << order;
      EXPECT_EQ(b->LastScan == s.onlineScan, c.bOnline) << order;
    }
  }
}

// Many threads scan at once, each finishing its ticket after the others have
// taken theirs; every fourth scan fails. Every finished scan is applied
// exactly once and in ticket order, while readers and writers run alongside.
TEST_F(HistoryStoreTest, ConcurrentScansFromThreads) {
  auto store = open();
  constexpr int kThreads = 8, kScansEach = 40;
  // Makes taking a ticket and counting it one step, so that rank equals the ticket's place in the
  // order. Without it the expected host order could not be worked out from the ranks.
  std::mutex orderMu;
  int taken = 0;
  std::vector<int> finished(kThreads * kScansEach);  // one element per scan, no shared bits
  std::atomic<bool> stop{false};

  std::thread reader([&] {
    while (!stop) {
      (void)historyJson(store->snapshot(), {}, ProgramFacts{});
      store->writeIfDue();
      // Only this thread moves the clock while the scans run. Ten rounds make the next write due,
      // so writes do fall in between the scans.
      now += 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));  // pace, not order
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      for (int i = 0; i < kScansEach; ++i) {
        int rank;
        std::optional<HistoryStore::Ticket> ticket;
        {
          std::lock_guard<std::mutex> l(orderMu);
          ticket.emplace(store->beginScan());
          rank = taken++;
        }
        // Holds the ticket open for 0 to 49 yields, so that other threads take later tickets and
        // often finish them first.
        for (int y = rng() % 50; y > 0; --y) std::this_thread::yield();
        if (rank % 4 == 3) {
          ticket.reset();
          continue;
        }
        // Host borrows host's text, so the string has to live until finishScan below has its list
        // of programs.
        std::string host = "h", own = "C:\\p";
        host += std::to_string(rank);
        own += std::to_string(rank) + ".exe";
        store->finishScan(std::move(*ticket),
                          {app("C:\\common.exe", {{host.c_str(), host.c_str()}}), app(own)});
        finished[rank] = 1;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  stop = true;
  reader.join();

  const HistorySnapshot s = store->snapshot();
  const HistoryApp* common = find(s, "c:\\common.exe");
  ASSERT_NE(common, nullptr);
  // Ranks 0 to 319 are handed out and 80 of them leave a remainder of 3, so 240 scans finish.
  const int64_t done = std::count(finished.begin(), finished.end(), 1);
  EXPECT_EQ(common->Scans, done);
  std::vector<std::string> expected;
  // Walks the ranks from the newest down and skips the failed ones: h318, h317, h316, h314 and so
  // on, up to the bound on hosts.
  for (int r = kThreads * kScansEach - 1; r >= 0 && expected.size() < kMaxHistoryHosts; --r) {
    if (finished[r]) expected.push_back("h" + std::to_string(r));
  }
  std::vector<std::string> hosts;
  for (const HistoryHost& h : common->Hosts) hosts.emplace_back(h.text());
  EXPECT_EQ(hosts, expected);
  // One program of its own for each finished scan, plus the common one: 241.
  EXPECT_EQ(s.apps.size(), static_cast<size_t>(done) + 1);
  EXPECT_EQ(s.onlineScan, static_cast<uint64_t>(done));
  // Online: the last finished scan's own program and the common one.
  const int last = kThreads * kScansEach - 2;  // rank 319 failed
  ASSERT_TRUE(finished[last]);
  EXPECT_EQ(find(s, "c:\\p" + std::to_string(last) + ".exe")->LastScan, s.onlineScan);

  store->flush();
  const Result<HistoryState> file = decodeHistory(files.file("verlauf.json"));
  ASSERT_TRUE(file.ok());
  // With all threads joined and the last change flushed, the file must hold exactly what the
  // snapshot shows.
  EXPECT_EQ(encodeHistory(file.value()), encodeHistory({s.onlineScan, s.apps}));
}

TEST_F(HistoryStoreTest, ReplyOrderedNewestFirst) {
  auto store = open();
  scan(*store, {app("C:\\b.exe"), app("C:\\z.exe")});
  now += 1;
  // y.exe is listed before a.exe, yet a.exe is expected first: programs last seen in the same scan
  // do not simply keep the order they were listed in. z.exe leads because the third scan saw it
  // again.
  scan(*store, {app("C:\\y.exe"), app("C:\\a.exe")});
  now += 1;
  scan(*store, {app("C:\\z.exe")});
  EXPECT_EQ(keys(store->snapshot()),
            (std::vector<std::string>{"c:\\z.exe", "c:\\a.exe", "c:\\y.exe", "c:\\b.exe"}));
}

}  // namespace

}  // namespace core
