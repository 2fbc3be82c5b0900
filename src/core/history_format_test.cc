/*
 * Checks the history's JSON text in both directions: the exact bytes written, and what the reader
 * takes, alters or refuses. States built by sample() and fullHistory() pass through encodeHistory
 * and come back through decodeHistory, while fileWith() puts together the smallest valid file by
 * hand, so that one member can be swapped or dropped without the writer's help. readWithMembers()
 * adds the optional members to that file and checks either the refusal or the program read. The
 * helpers keep no state, so the tests depend on no order among themselves.
 */
#include "core/history_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace core {

namespace {

TEST(HistoryTimeTest, WrittenAsUtcWithSeconds) {
  // The table is used in both directions, so each pair must be exact to the second: 1797497121 is
  // 20804 days of 86400 seconds plus 31521, which is 08:45:21. The year 2000 entry sits right
  // after a 29 February that exists only because 2000 is divisible by 400.
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00Z"},          {1797497121, "2026-12-17T08:45:21Z"},
      {1835481599, "2028-02-29T23:59:59Z"},  // leap day
      {951868800, "2000-03-01T00:00:00Z"},  {kLatestTime, "9999-12-31T23:59:59Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatUtc(c.seconds), c.text);
    // An empty optional never equals a number, so a time that fails to parse is reported here as
    // well as one parsed wrongly.
    EXPECT_EQ(parseUtc(c.text), c.seconds) << c.text;
  }
  // Out of range times are clamped, not carried on: -5 would otherwise fall in 1969, which
  // parseUtc refuses, and one second past kLatestTime would need a year of five digits. Either
  // would make a file that its own reader counts as damaged.
  EXPECT_EQ(formatUtc(-5), "1970-01-01T00:00:00Z");
  EXPECT_EQ(formatUtc(kLatestTime + 1), "9999-12-31T23:59:59Z");
}

TEST(HistoryTimeTest, OnlyTheWrittenFormIsRead) {
  // Each text differs from a valid one in a single respect, so an entry that is accepted points at
  // the check that let it through. The day checks need the month's real length: 29 February passes
  // in 2028 but not in 2026.
  for (const char* text : {
           "2026-12-17T08:45:21",        // no zone
           "2026-12-17T08:45:21+00:00",  // another zone form
           "2026-12-17t08:45:21z",       // lower case
           "2026-12-17 08:45:21Z",       // blank for T
           "2026-12-17T08:45:21.5Z",     // fraction
           "2026-02-29T00:00:00Z",       // no leap year
           "2026-04-31T00:00:00Z",       // April has 30 days
           "2026-13-01T00:00:00Z",       // month
           "2026-00-10T00:00:00Z",       // month
           "2026-12-00T00:00:00Z",       // day
           "2026-12-17T24:00:00Z",       // hour
           "2026-12-17T08:60:00Z",       // minute
           "2026-12-17T08:45:60Z",       // leap second
           "1969-12-31T23:59:59Z",       // before 1970
           "+026-12-17T08:45:21Z",       // sign
           "2026-1-17T08:45:21Z",        // one digit
           "",
       }) {
    EXPECT_EQ(parseUtc(text), std::nullopt) << text;
  }
}

HistoryState sample() {
  HistoryState s;
  // The counters have to agree with each other or decodeHistory refuses the state: no program's
  // Scans or LastScan may exceed this 7.
  s.lastScan = 7;
  HistoryApp a;
  // The texts of this program hold what the writer must escape (backslash, quote, line break and
  // the three HTML characters) next to an umlaut that has to stay plain UTF-8.
  a.Key = "c:\\programme\\jürgen <&>\\app.exe";
  a.Name = "App.exe";
  a.Path = "C:\\Programme\\Jürgen <&>\\App.exe";
  a.Company = "Firma \"Zitat\"";
  a.Desc = "Zeile\nzwei";
  a.System = false;
  a.FirstSeen = 1797497121;
  a.LastSeen = 1797497121 + 3600;
  a.Scans = 3;
  a.LastScan = 7;
  a.Baseline = true;
  // One host with a name and one without, since "host" is written as an empty text and not left
  // out.
  a.Hosts = {{"8.8.8.8", "dns.google"}, {"2001:db8::1", ""}};
  s.apps.push_back(std::make_shared<HistoryApp>(a));
  // The second program keeps the defaults where it can, so the empty path, the empty texts and the
  // empty host list are written too. Its LastScan of 2 puts it behind the first program's 7, the
  // order that reading restores; with the order reversed the comparison after reading back would
  // fail.
  HistoryApp b;
  b.Key = "name:system";
  b.Name = "System.exe";
  b.System = true;
  b.FirstSeen = b.LastSeen = 1797497121;
  b.Scans = 1;
  b.LastScan = 2;
  s.apps.push_back(std::make_shared<HistoryApp>(b));
  return s;
}

TEST(HistoryFileTest, WrittenFormAndReadBack) {
  const HistoryState s = sample();
  const std::string text = encodeHistory(s);
  // Compared as a whole, so this pins the order of the members, the compact form and the escapes.
  // Neither program has a signature, a claimed path or an unconfirmed mark, and none of those
  // members may appear.
  EXPECT_EQ(text,
            "{\"version\":1,\"lastScan\":7,\"apps\":["
            "{\"key\":\"c:\\\\programme\\\\jürgen \\u003c\\u0026\\u003e\\\\app.exe\","
            "\"name\":\"App.exe\",\"path\":\"C:\\\\Programme\\\\Jürgen "
            "\\u003c\\u0026\\u003e\\\\App.exe\","
            "\"company\":\"Firma \\\"Zitat\\\"\",\"desc\":\"Zeile\\nzwei\",\"system\":false,"
            "\"firstSeen\":\"2026-12-17T08:45:21Z\",\"lastSeen\":\"2026-12-17T09:45:21Z\","
            "\"scans\":3,\"lastScan\":7,\"baseline\":true,\"hosts\":["
            "{\"remote\":\"8.8.8.8\",\"host\":\"dns.google\"},{\"remote\":\"2001:db8::1\",\"host\":"
            "\"\"}]},"
            "{\"key\":\"name:system\",\"name\":\"System.exe\",\"path\":\"\",\"company\":\"\","
            "\"desc\":\"\",\"system\":true,\"firstSeen\":\"2026-12-17T08:45:21Z\","
            "\"lastSeen\":\"2026-12-17T08:45:21Z\",\"scans\":1,\"lastScan\":2,\"baseline\":false,"
            "\"hosts\":[]}]}");

  const Result<HistoryState> back = decodeHistory(text);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(back.value().lastScan, 7u);
  ASSERT_EQ(back.value().apps.size(), 2u);
  // Writing the state again compares all the written members at once: a value lost or changed on
  // reading would show up as different text.
  EXPECT_EQ(encodeHistory(back.value()), text);
}

TEST(HistoryFileTest, ReadInHistoryOrderUnknownMembersIgnored) {
  // The file lists b, a, c with latest scans 4, 4 and 9. Sorting must bring c to the front for its
  // scan and then settle the tie at 4 by key, giving c, a, b. The unknown members "later" and
  // "extra" sit at both levels, one of them with nested values.
  const Result<HistoryState> s = decodeHistory(
      "{\"version\":1,\"lastScan\":9,\"later\":{\"x\":[1,2]},\"apps\":["
      "{\"key\":\"b\",\"name\":\"\",\"path\":\"\",\"company\":\"\",\"desc\":\"\","
      "\"system\":false,\"firstSeen\":\"2026-12-17T08:45:21Z\",\"lastSeen\":\"2026-12-17T08:45:"
      "21Z\","
      "\"scans\":1,\"lastScan\":4,\"baseline\":false,\"hosts\":[],\"extra\":null},"
      "{\"key\":\"a\",\"name\":\"\\ud800x\",\"path\":\"\",\"company\":\"\",\"desc\":\"\","
      "\"system\":false,\"firstSeen\":\"2026-12-17T08:45:21Z\",\"lastSeen\":\"2026-12-17T08:45:"
      "21Z\","
      "\"scans\":1,\"lastScan\":4,\"baseline\":false,\"hosts\":[]},"
      "{\"key\":\"c\",\"name\":\"\",\"path\":\"\",\"company\":\"\",\"desc\":\"\","
      "\"system\":false,\"firstSeen\":\"2026-12-17T08:45:21Z\",\"lastSeen\":\"2026-12-17T08:45:"
      "21Z\","
      "\"scans\":1,\"lastScan\":9,\"baseline\":false,\"hosts\":[]}]}");
  ASSERT_TRUE(s.ok()) << s.message();
  ASSERT_EQ(s.value().apps.size(), 3u);
  EXPECT_EQ(s.value().apps[0]->Key, "c");  // latest scan first, then by key
  EXPECT_EQ(s.value().apps[1]->Key, "a");
  EXPECT_EQ(s.value().apps[2]->Key, "b");
  EXPECT_EQ(s.value().apps[1]->Name, "\xEF\xBF\xBDx");  // a lone surrogate reads as U+FFFD
}

// One program's members, with `member` replaced by `value` (or left out when
// `value` is null).
std::string fileWith(const std::string& member, const char* value) {
  // The values fit together as one program seen once in the only scan. A test that replaces one of
  // them therefore breaks one rule at a time; the upper limit of 1 in the messages about "scans"
  // and "lastScan" comes from the file's "lastScan" of 1.
  const std::pair<std::string, std::string> members[] = {
      {"key", "\"k\""},
      {"name", "\"n\""},
      {"path", "\"p\""},
      {"company", "\"c\""},
      {"desc", "\"d\""},
      {"system", "false"},
      {"firstSeen", "\"2026-12-17T08:45:21Z\""},
      {"lastSeen", "\"2026-12-17T08:45:21Z\""},
      {"scans", "1"},
      {"lastScan", "1"},
      {"baseline", "false"},
      {"hosts", "[{\"remote\":\"8.8.8.8\",\"host\":\"\"}]"},
  };
  std::string app = "{";
  for (const auto& [name, v] : members) {
    // A member name that matches none, such as "", leaves the file complete whatever `value` is;
    // that is how the tests ask for the plain valid file.
    if (name == member && !value) continue;
    // The text starts as "{", so a length above 1 means that a member is already there. Testing
    // the length and not the loop's position keeps the JSON valid when the first member, "key", is
    // the one left out.
    if (app.size() > 1) app += ',';
    app += "\"" + name + "\":" + (name == member ? std::string(value) : v);
  }
  app += '}';
  return "{\"version\":1,\"lastScan\":1,\"apps\":[" + app + "]}";
}

// Reads a file of one program with every member and `members`
// (",\"x\":1,...") after them. Checks that it is refused with a reason that
// holds `damaged`, or, when `damaged` is null, read; returns the program read.
HistoryRecord readWithMembers(const std::string& members, const char* damaged) {
  const std::string plain = fileWith("", nullptr);
  // The plain file ends in "}]}": the program, the list and the file. Cutting these three
  // characters reopens the program's object, `members` goes in behind "hosts", and the same three
  // close it again. This holds only while "hosts" is last and nothing follows "apps".
  const Result<HistoryState> r = decodeHistory(plain.substr(0, plain.size() - 3) + members + "}]}");
  if (damaged) {
    // EXPECT and not ASSERT, because the ASSERT macros return without a value and cannot be used
    // in a function that returns one. Hence also the second look at ok() before the message is
    // read.
    EXPECT_FALSE(r.ok()) << members;
    if (!r.ok()) {
      EXPECT_NE(r.message().find(damaged), std::string::npos) << r.message();
    }
    return nullptr;
  }
  EXPECT_TRUE(r.ok()) << members << " -> " << r.message();
  // A null result stands both for an expected refusal and for a failure already reported, so
  // callers test the pointer before they look at the program.
  return r.ok() ? r.value().apps.at(0) : nullptr;
}

TEST(HistoryFileTest, DamagedFilesAreRefusedWithAReason) {
  // The unchanged file must be readable first; otherwise the refusals below would say nothing
  // about the member that each case changes.
  ASSERT_TRUE(decodeHistory(fileWith("", nullptr)).ok());
  // The limits are tested just past their edge: 9007199254740992 is 2^53, one more than
  // kMaxHistoryCount, and "scans" 2 is one more than the single scan the file counts. 1.5 and the
  // number of twenty digits are valid JSON but no 64-bit integers. The hundred nested brackets are
  // well formed too, so it is their depth that gets them refused, even in a member the reader
  // would ignore.
  const struct {
    std::string text;
    const char* reason;
  } cases[] = {
      {"", "ungültiges JSON"},
      {"nicht JSON", "ungültiges JSON"},
      {"{\"version\":1,\"lastScan\":0,\"apps\":[", "ungültiges JSON"},
      {"{\"version\":1,\"lastScan\":0,\"apps\":[],\"x\":\"\xFF\"}", "ungültiges JSON"},
      {"[]", "kein JSON-Objekt"},
      {"{\"lastScan\":0,\"apps\":[]}", "\"version\" ist keine Zahl"},
      {"{\"version\":2,\"lastScan\":0,\"apps\":[]}", "unbekannte Version 2"},
      {"{\"version\":\"1\",\"lastScan\":0,\"apps\":[]}", "\"version\" ist keine Zahl"},
      {"{\"version\":1,\"lastScan\":-1,\"apps\":[]}", "\"lastScan\" ist keine Zahl von 0 bis"},
      // Counters beyond what the page reads exactly, or than a scan more can hold.
      {"{\"version\":1,\"lastScan\":9007199254740992,\"apps\":[]}", "\"lastScan\" ist keine Zahl"},
      {"{\"version\":1,\"lastScan\":9223372036854775807,\"apps\":[]}",
       "\"lastScan\" ist keine Zahl"},
      {"{\"version\":1,\"lastScan\":0,\"apps\":{}}", "\"apps\" ist keine Liste"},
      {"{\"version\":1,\"lastScan\":0,\"apps\":[1]}", "Eintrag in \"apps\" ist kein Objekt"},
      {fileWith("key", nullptr), "\"key\" ist kein Text"},
      {fileWith("name", "7"), "\"name\" ist kein Text"},
      {fileWith("system", "\"ja\""), "\"system\" ist kein Wahrheitswert"},
      {fileWith("firstSeen", "\"gestern\""), "\"firstSeen\" ist keine Zeit: gestern"},
      {fileWith("lastSeen", "\"2026-02-30T00:00:00Z\""), "\"lastSeen\" ist keine Zeit"},
      {fileWith("scans", "0"), "\"scans\" ist keine Zahl von 1 bis 1"},
      {fileWith("scans", "2"), "\"scans\" ist keine Zahl von 1 bis 1"},  // more than were made
      {fileWith("scans", "9223372036854775807"), "\"scans\" ist keine Zahl von 1 bis 1"},
      {fileWith("scans", "1.5"), "\"scans\" ist keine Zahl"},
      {fileWith("scans", "99999999999999999999"), "\"scans\" ist keine Zahl"},
      {fileWith("lastScan", "2"), "\"lastScan\" ist keine Zahl von 1 bis 1"},
      {fileWith("baseline", "null"), "\"baseline\" ist kein Wahrheitswert"},
      {fileWith("hosts", "\"8.8.8.8\""), "\"hosts\" ist keine Liste"},
      {fileWith("hosts", "[\"8.8.8.8\"]"), "Eintrag in \"hosts\" ist kein Objekt"},
      {fileWith("hosts", "[{\"remote\":\"8.8.8.8\"}]"), "\"host\" ist kein Text"},
      {"{\"version\":1,\"lastScan\":0,\"apps\":[],\"x\":" + std::string(100, '[') +
           std::string(100, ']') + "}",
       "ungültiges JSON"},
  };
  for (const auto& c : cases) {
    const Result<HistoryState> s = decodeHistory(c.text);
    ASSERT_FALSE(s.ok()) << c.text;
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with the common prefix.
    EXPECT_EQ(s.message().rfind("Verlauf beschädigt: ", 0), 0u) << s.message();
    EXPECT_NE(s.message().find(c.reason), std::string::npos) << c.text << " -> " << s.message();
  }
  const std::string one = fileWith("", nullptr);
  // Cuts the program's object out of the file: from the brace after the first "[{" up to the
  // closing "]}", which is two characters long. The first "[{" belongs to "apps", as the one of
  // "hosts" comes later.
  const std::string app = one.substr(one.find("[{") + 1, one.size() - one.find("[{") - 3);
  // The same key twice is damage, not something to merge: keys are unique in the file, and a
  // reader that picked one of the two would drop the other's counts without a word.
  const Result<HistoryState> twice =
      decodeHistory("{\"version\":1,\"lastScan\":1,\"apps\":[" + app + "," + app + "]}");
  ASSERT_FALSE(twice.ok());
  EXPECT_NE(twice.message().find("Programm doppelt: k"), std::string::npos) << twice.message();
}

TEST(HistoryFileTest, BoundsAreKeptOnRead) {
  HistoryState s;
  // Three programs too many, numbered so that the oldest come first in the file. The reader must
  // sort before it cuts: cutting the first 2000 as written would keep p1 and lose p2001 to p2003,
  // while the right result runs from p2003 down to p4.
  s.lastScan = kMaxHistoryApps + 3;
  for (size_t i = 1; i <= kMaxHistoryApps + 3; ++i) {
    HistoryApp a;
    a.Key = "p";
    a.Key += std::to_string(i);
    a.FirstSeen = a.LastSeen = 1797497121;
    a.Scans = 1;
    a.LastScan = i;  // p1 was seen longest ago
    for (int h = 0; i == kMaxHistoryApps + 3 && h < 25; ++h) {
      a.Hosts.push_back({"10.0.0." + std::to_string(h), ""});
    }
    s.apps.push_back(std::make_shared<HistoryApp>(std::move(a)));
  }
  const Result<HistoryState> back = decodeHistory(encodeHistory(s));
  ASSERT_TRUE(back.ok()) << back.message();
  ASSERT_EQ(back.value().apps.size(), kMaxHistoryApps);
  EXPECT_EQ(back.value().apps.front()->Key, "p" + std::to_string(kMaxHistoryApps + 3));
  EXPECT_EQ(back.value().apps.back()->Key, "p4");
  ASSERT_EQ(back.value().apps[0]->Hosts.size(), kMaxHistoryHosts);
  EXPECT_EQ(back.value().apps[0]->Hosts[19].Remote, "10.0.0.19");  // the first 20, most recent
}

TEST(HistoryFileTest, TimesAfterNowAreTakenAsNow) {
  constexpr int64_t now = 1797497121;  // 2026-12-17T08:45:21Z
  // The last sighting is limited to `now` first and the first sighting then to the last one. In
  // the final case the first is 08:45:21 and the last 08:45:20, neither later than `now`, and both
  // are read as now - 1.
  const struct {
    const char *first, *last;
    int64_t firstRead, lastRead;
  } cases[] = {
      {"2026-12-17T08:45:20Z", "2026-12-17T08:45:21Z", now - 1, now},
      {"9999-12-31T23:59:59Z", "9999-12-31T23:59:59Z", now, now},  // would stay new for ever
      {"2026-12-17T08:45:20Z", "2030-01-01T00:00:00Z", now - 1, now},
      {"2026-12-17T08:45:21Z", "2026-12-17T08:45:20Z", now - 1, now - 1},  // first after last
  };
  for (const auto& c : cases) {
    std::string text = fileWith("firstSeen", ("\"" + std::string(c.first) + "\"").c_str());
    const std::string lastSeen = "\"lastSeen\":\"2026-12-17T08:45:21Z\"";
    // fileWith() can swap only one member, so the second time is replaced in the finished text.
    // The searched text has to match the value fileWith() writes for "lastSeen" exactly, or find()
    // returns npos and replace() throws.
    text.replace(text.find(lastSeen), lastSeen.size(),
                 "\"lastSeen\":\"" + std::string(c.last) + "\"");
    const Result<HistoryState> s = decodeHistory(text, now);
    ASSERT_TRUE(s.ok()) << s.message();
    EXPECT_EQ(s.value().apps[0]->FirstSeen, c.firstRead) << c.first << " " << c.last;
    EXPECT_EQ(s.value().apps[0]->LastSeen, c.lastRead) << c.first << " " << c.last;
  }
}

// The largest history the program keeps: every program with every host,
// and texts long enough to fill the file up to its bound.
HistoryState fullHistory(size_t textBytes) {
  HistoryState s;
  s.lastScan = kMaxHistoryApps;
  for (size_t i = 1; i <= kMaxHistoryApps; ++i) {
    HistoryApp a;
    a.Key = "c:\\programme\\" + std::to_string(i) + std::string(textBytes, 'k');
    a.Name = a.Path = a.Key;
    a.FirstSeen = a.LastSeen = 1797497121;
    a.Scans = 1;
    // LastScan rises with i, so the programs are in the reverse of the history's order; a caller
    // that depends on which ones the writer drops must sort them first.
    a.LastScan = i;
    for (size_t h = 0; h < kMaxHistoryHosts; ++h) {
      a.Hosts.push_back({"2001:db8::" + std::to_string(h), std::string(textBytes, 'h')});
    }
    s.apps.push_back(std::make_shared<HistoryApp>(std::move(a)));
  }
  return s;
}

TEST(HistoryFileTest, AFullFileWithinItsBoundDecodes) {
  // 42-byte texts: the whole history just under 4 MiB.
  const std::string text = encodeHistory(fullHistory(42), SIZE_MAX);
  ASSERT_LE(text.size(), kMaxHistoryFileBytes);
  // Keeps the test honest about its size: 4194304 bytes over 2000 programs is about 2097 each, and
  // a much smaller file would no longer show that a full one fits into kMaxHistoryParseMemory.
  ASSERT_GT(text.size(), kMaxHistoryFileBytes * 9 / 10);
  const Result<HistoryState> back = decodeHistory(text);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(back.value().apps.size(), kMaxHistoryApps);
}

TEST(HistoryFileTest, TheWriterLeavesOutTheOldestProgramsBeyondTheBound) {
  HistoryState s = fullHistory(200);  // far beyond 4 MiB in full
  // encodeHistory drops programs from the end of the order it is given. Unsorted, that would be
  // the newest ones.
  sortHistory(s.apps);
  const std::string text = encodeHistory(s);
  EXPECT_LE(text.size(), kMaxHistoryFileBytes);
  const Result<HistoryState> back = decodeHistory(text);
  ASSERT_TRUE(back.ok()) << back.message();
  const size_t kept = back.value().apps.size();
  // The host names alone take 20 times 200 bytes, 4000 a program, so no more than 1048 programs
  // can fit into 4194304 bytes. The lower limit catches a writer that drops far more than it has
  // to.
  EXPECT_GT(kept, 100u);
  EXPECT_LT(kept, kMaxHistoryApps);
  // What is kept must be an unbroken run from the newest program on, with no gap where a large one
  // was skipped.
  for (size_t i = 0; i < kept; ++i) EXPECT_EQ(back.value().apps[i]->Key, s.apps[i]->Key);
}

TEST(HistoryFileTest, AFileOfTinyValuesIsRefusedNotExpanded) {
  // Within the file's bound, but two million values: as a document many
  // times the memory of any real history.
  std::string text = "{\"version\":1,\"lastScan\":0,\"apps\":[],\"x\":[0";
  while (text.size() < kMaxHistoryFileBytes - 4) text += ",0";
  text += "]}";
  const Result<HistoryState> s = decodeHistory(text);
  ASSERT_FALSE(s.ok());
  // The whole message is compared, since this file is valid JSON and must not be reported as
  // "ungültiges JSON".
  EXPECT_EQ(s.message(), "Verlauf beschädigt: zu viele Werte");
}

}  // namespace

// The signature's two members are written after the hosts once a check told
// something, and read back; files without them are read as before.
TEST(HistoryFileTest, SignatureMembersWrittenWhenKnownAndReadWhenThere) {
  HistoryState s = sample();
  HistoryApp a = *s.apps[0];
  a.Signature = {os::SignatureKind::trusted, "Jürgen & Söhne"};
  s.apps[0] = std::make_shared<HistoryApp>(a);
  const std::string text = encodeHistory(s);
  EXPECT_NE(text.find("\"host\":\"\"}],\"signature\":\"trusted\",\"signer\":\"Jürgen \\u0026 "
                      "Söhne\"},{\"key\":\"name:system\""),
            std::string::npos)
      << text;
  // The first and the last place found are the same, so the member occurs exactly once.
  EXPECT_EQ(text.find("\"signature\""), text.rfind("\"signature\""));  // the unchecked one has none
  const Result<HistoryState> back = decodeHistory(text);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(back.value().apps[0]->Signature, a.Signature);
  EXPECT_EQ(back.value().apps[1]->Signature, os::Signature{});
  EXPECT_EQ(encodeHistory(back.value()), text);

  // The two members belong together: one without the other is damage. A kind that is not known
  // reads as no check at all, and a "broken" signature loses its signer on reading, so B does not
  // come back.
  const struct {
    std::string members;
    os::Signature read;
    const char* damaged;  // nullptr: read
  } cases[] = {
      {"", {}, nullptr},
      {",\"signature\":\"trusted\",\"signer\":\"A\"", {os::SignatureKind::trusted, "A"}, nullptr},
      {",\"signature\":\"unsigned\",\"signer\":\"\"", {os::SignatureKind::notSigned, ""}, nullptr},
      {",\"signature\":\"broken\",\"signer\":\"B\"", {os::SignatureKind::broken, ""}, nullptr},
      {",\"signature\":\"later\",\"signer\":\"\"", {}, nullptr},
      {",\"signature\":\"trusted\"", {}, "\"signer\" ist kein Text"},
      {",\"signer\":\"A\"", {}, "\"signature\" ist kein Text"},
      {",\"signature\":1,\"signer\":\"A\"", {}, "\"signature\" ist kein Text"},
  };
  for (const auto& c : cases) {
    if (const auto a = readWithMembers(c.members, c.damaged)) {
      EXPECT_EQ(a->Signature, c.read) << c.members;
    }
  }
}

// The marks of a program that named a false path, or whose path the system
// could not confirm: written only when set, so older files read as before.
TEST(HistoryFileTest, PathMarksWrittenWhenSetAndReadWhenThere) {
  // Only the first program gets the marks; the second shows that neither member is written for an
  // empty text or for false.
  HistoryState s = sample();
  HistoryApp a = *s.apps[0];
  a.Claimed = "C:\\Windows\\System32\\svchost.exe";
  a.Unconfirmed = true;
  s.apps[0] = std::make_shared<HistoryApp>(a);
  const std::string text = encodeHistory(s);
  EXPECT_NE(text.find("\"host\":\"\"}],\"claimed\":\"C:\\\\Windows\\\\System32\\\\svchost.exe\","
                      "\"unconfirmed\":true},{\"key\":\"name:system\""),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("\"claimed\""), text.rfind("\"claimed\""));
  const Result<HistoryState> back = decodeHistory(text);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(back.value().apps[0]->Claimed, a.Claimed);
  EXPECT_TRUE(back.value().apps[0]->Unconfirmed);
  EXPECT_EQ(back.value().apps[1]->Claimed, "");
  EXPECT_FALSE(back.value().apps[1]->Unconfirmed);
  EXPECT_EQ(encodeHistory(back.value()), text);

  // Unlike the signature's pair, these two are independent, and each may stand alone. Missing is
  // fine, but a member that is there with the wrong kind of value makes the file damaged.
  const struct {
    std::string members;
    std::string claimed;
    bool unconfirmed;
    const char* damaged;  // nullptr: read
  } cases[] = {
      {"", "", false, nullptr},
      {",\"claimed\":\"C:\\\\x.exe\"", "C:\\x.exe", false, nullptr},
      {",\"unconfirmed\":true", "", true, nullptr},
      {",\"claimed\":1", "", false, "\"claimed\" ist kein Text"},
      {",\"unconfirmed\":\"ja\"", "", false, "\"unconfirmed\" ist kein Wahrheitswert"},
  };
  for (const auto& c : cases) {
    if (const auto a = readWithMembers(c.members, c.damaged)) {
      EXPECT_EQ(a->Claimed, c.claimed) << c.members;
      EXPECT_EQ(a->Unconfirmed, c.unconfirmed) << c.members;
    }
  }
}

}  // namespace core
