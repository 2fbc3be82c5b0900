/*
 * Checks the kept book from its text form up to the keeper that writes it. No test waits or reads
 * a real clock: times are offsets from kListed, and a MemoryFiles object takes the place of the
 * store's files. The tables pair each input with the outcome expected of decodeKeptBook,
 * listingCurrent or readKeptBook. The last test is one sequence, in which each step builds on the
 * file and the times left by the step before.
 */
#include "core/kept_book.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/memory_files.h"

namespace core {

namespace {

using namespace std::chrono_literals;

// Whole days from the clock's epoch, so the time survives the cut to microseconds and can be
// compared for equality after a round trip.
const WallTime kListed = WallTime{} + 24h * 20000;  // in 2024

// Between them the two rules cover both states and the characters that need care in JSON:
// backslashes, quotes and a two-byte UTF-8 letter.
RuleBook::Rules twoRules() {
  return {Rule{"TQ-Brandmauerposten - gesperrt.exe (0badc0de)",
               "C:\\Programme\\Sperre\\gesperrt.exe", true},
          Rule{"TQ-Brandmauerposten - \xc3\xbc.exe (01234567)", "C:\\\xc3\xbc \"x\".exe", false}};
}

// Flattens the rules into one string, so that a single comparison covers every field and the
// order, and a failure prints both lists.
std::string names(const RuleBook::Rules& rules) {
  std::string out;
  for (const Rule& r : rules) out += r.Name + "|" + r.Path + "|" + (r.Enabled ? "1" : "0") + ";";
  return out;
}

TEST(KeptBookTest, ABookReadsBackAsItWasWritten) {
  const std::string text = encodeKeptBook({twoRules(), kListed});
  Result<KeptBook> back = decodeKeptBook(text);
  ASSERT_TRUE(back.ok()) << back.message();
  EXPECT_EQ(names(back.value().rules), names(twoRules()));
  EXPECT_EQ(back.value().listed, kListed);
  // Three edges at once: 0 is the earliest time accepted, the list may be empty, and the unknown
  // member "later" is ignored.
  Result<KeptBook> none = decodeKeptBook(R"({"version":1,"listed":0,"rules":[],"later":1})");
  ASSERT_TRUE(none.ok()) << none.message();
  EXPECT_TRUE(none.value().rules.empty());
  // A book as long as the bound allows, of real rules, decodes within the
  // decoder's memory.
  KeptBook full{{}, kListed};
  // The length of one encoded rule, found as the difference between a book with that rule and an
  // empty one.
  const size_t one =
      encodeKeptBook({{twoRules()[0]}, kListed}).size() - encodeKeptBook(full).size();
  // Each rule is counted with one more byte for its comma, and 300 bytes are set aside for the
  // members around the list. The assertion below confirms that the book fits.
  full.rules.assign((kMaxKeptBookBytes - 300) / (one + 1), twoRules()[0]);
  ASSERT_LE(encodeKeptBook(full).size(), kMaxKeptBookBytes);
  Result<KeptBook> fullBack = decodeKeptBook(encodeKeptBook(full));
  ASSERT_TRUE(fullBack.ok()) << fullBack.message();
  EXPECT_EQ(fullBack.value().rules.size(), full.rules.size());
}

TEST(KeptBookTest, ADamagedFileIsRefused) {
  // Many tiny values: within the file's bound, beyond the decoder's memory.
  std::string many = R"({"version":1,"listed":1,"rules":[)";
  while (many.size() < kMaxKeptBookBytes - 4) many += "0,";
  // The loop stops at no more than kMaxKeptBookBytes - 3, so with these three bytes the text is at
  // most as long as allowed. It passes the length check and has to be stopped by the memory bound.
  many += "0]}";
  struct Case {
    std::string what, text;
  } cases[] = {
      {"empty", ""},
      {"cut off", encodeKeptBook({twoRules(), kListed}).substr(0, 40)},
      {"not an object", "[]"},
      {"another version", R"({"version":2,"listed":1,"rules":[]})"},
      {"no time", R"({"version":1,"rules":[]})"},
      {"a time before 1970", R"({"version":1,"listed":-5,"rules":[]})"},
      {"a time as text", R"({"version":1,"listed":"1","rules":[]})"},
      {"no rules", R"({"version":1,"listed":1})"},
      {"a rule that is not an object", R"({"version":1,"listed":1,"rules":["x"]})"},
      {"a rule without its state",
       R"({"version":1,"listed":1,"rules":[{"name":"TQ-Brandmauerposten - a","path":"p"}]})"},
      {"a state as text",
       R"({"version":1,"listed":1,"rules":[{"name":"n","path":"p","enabled":"true"}]})"},
      {"invalid UTF-8",
       "{\"version\":1,\"listed\":1,\"rules\":[{\"name\":\"\xff\",\"path\":\"\","
       "\"enabled\":true}]}"},
      {"too long", std::string(kMaxKeptBookBytes + 1, ' ')},
      {"too many values", many},
  };
  for (const Case& c : cases) {
    Result<KeptBook> book = decodeKeptBook(c.text);
    EXPECT_FALSE(book.ok()) << c.what;
    if (!book.ok()) {
      // Only the start is compared, as the reason after it differs from case to case.
      EXPECT_EQ(book.message().rfind("regeln.json beschädigt: ", 0), 0u) << c.what;
    }
  }
}

TEST(KeptBookTest, AListingIsCurrentOnlyWhenTheStoreWasWrittenWellBeforeIt) {
  struct Case {
    // Negative when the store was written after the listing began.
    std::chrono::milliseconds keyBefore;  // the store's write before the listing
    std::chrono::milliseconds nowAfter;   // the clock after the listing
    bool current;
  } cases[] = {
      {1h, 1h, true},   {2001ms, 1s, true}, {2s, 1s, false},   {0ms, 1s, false},
      {-1s, 1s, false}, {1h, 0ms, true},    {1h, -1ms, false},  // the clock was set back
  };
  for (const Case& c : cases) {
    // For 2001 ms the write plus the margin falls 1 ms before kListed, which is current; for 2 s
    // it falls exactly on kListed, which is not.
    EXPECT_EQ(listingCurrent(kListed, kListed - c.keyBefore, kListed + c.nowAfter), c.current)
        << c.keyBefore.count() << " ms before, now " << c.nowAfter.count() << " ms after";
  }
}

TEST(KeptBookTest, AStartTakesTheBookOnlyWhenItIsWholeAndTheStoreUnchanged) {
  const std::string good = encodeKeptBook({twoRules(), kListed});
  const WallTime now = kListed + 1h;
  // `taken` and `whole` differ for a book that decodes well but is older than the store's last
  // write: its rules are not used, yet `file` holds it. Without the store's time both are false,
  // because the good file is not even read. `log` is the start of the one line expected, or empty
  // for none.
  struct Case {
    std::string what;
    std::optional<std::string> file;
    Result<WallTime> key;
    bool taken;
    bool whole;
    std::string log;
  } cases[] = {
      {"unchanged", good, kListed - 1h, true, true, ""},
      {"written since", good, kListed + 1min, false, true, ""},
      {"the store's time unreadable", good, fail("Zugriff verweigert"), false, false, ""},
      {"no file", std::nullopt, kListed - 1h, false, false, ""},
      {"damaged", good.substr(0, good.size() - 1), kListed - 1h, false, false,
       "Gemerkte Regeln verworfen: regeln.json beschädigt: ungültiges JSON: "},
      {"too long", std::string(kMaxKeptBookBytes + 1, ' '), kListed - 1h, false, false,
       "Gemerkte Regeln verworfen: regeln.json beschädigt: zu groß"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryFiles files;
    // A missing file is shown by leaving the name out of the map.
    if (c.file) files.files[std::string(kKeptBookFile)] = *c.file;
    std::vector<std::string> log;
    KeptStart start = readKeptBook(
        files, c.key, now, [&](std::string_view line) { log.push_back(std::string(line)); });
    EXPECT_EQ(start.rules.has_value(), c.taken);
    if (start.rules) {
      EXPECT_EQ(names(*start.rules), names(twoRules()));
    }
    EXPECT_EQ(start.file.has_value(), c.whole);
    if (c.log.empty()) {
      EXPECT_TRUE(log.empty());
    } else {
      // Stops the test here if there is no line, since log[0] would then read past the end.
      ASSERT_EQ(log.size(), 1u);
      EXPECT_EQ(log[0].substr(0, c.log.size()), c.log);
    }
  }
}

TEST(KeptBookTest, TheKeeperWritesWhenTheRulesOrTheStoreChanged) {
  MemoryFiles files;
  WallTime key = kListed - 1h;
  WallTime now = kListed;
  // The lambdas capture `key` and `now` by reference, so assigning to them later moves the store's
  // write time and the clock for this keeper. With no file known at the start, the first listing
  // is written without a comparison.
  BookKeeper keeper({.files = &files,
                     .keyWritten = [&]() -> Result<WallTime> { return key; },
                     .now = [&] { return now; },
                     .log = {},
                     .file = std::nullopt});
  // Text that does not decode gives the epoch, which matches none of the times expected below.
  const auto fileTime = [&] {
    Result<KeptBook> b = decodeKeptBook(files.text(kKeptBookFile));
    return b.ok() ? b.value().listed : WallTime{};
  };
  // The first good listing is written.
  keeper.keep(twoRules(), kListed);
  EXPECT_EQ(fileTime(), kListed);
  // The same rules while the store was not written: the file stands.
  now = kListed + 10min;
  // The store's last write lies an hour before the file's time, so the file is still current and
  // keeps kListed rather than the newer time.
  keeper.keep(twoRules(), kListed + 5min);
  EXPECT_EQ(fileTime(), kListed);
  // The store was written (a rule of another program): the same rules with
  // the new time, so that the next start can trust them.
  key = kListed + 6min;
  // The write at 6 min is later than the file's time, so the file is no longer current. The
  // listing at 9 min is well past the write and takes its place.
  keeper.keep(twoRules(), kListed + 9min);
  EXPECT_EQ(fileTime(), kListed + 9min);
  // Other rules.
  RuleBook::Rules one = {twoRules()[0]};
  // The file's 9 min are still current against the write at 6 min, so here the changed rules alone
  // cause the new file.
  keeper.keep(one, kListed + 10min);
  EXPECT_EQ(fileTime(), kListed + 10min);
  EXPECT_EQ(names(decodeKeptBook(files.text(kKeptBookFile)).value().rules), names(one));
  // A listing that began before the one written, ending late, is not kept.
  keeper.keep(twoRules(), kListed + 8min);
  // The listing from 8 min is older than the file's 10 min and is dropped before the rules are
  // compared, although they differ.
  EXPECT_EQ(names(decodeKeptBook(files.text(kKeptBookFile)).value().rules), names(one));
}

}  // namespace

}  // namespace core
