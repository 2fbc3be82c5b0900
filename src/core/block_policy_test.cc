#include "core/block_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "text/unicode.h"

namespace core {

namespace {

const char kNoPath[] = "Systemprozess ohne Programmpfad \u2013 kann nicht gesperrt werden.";
const char kService[] =
    "Wichtiger Windows-Dienst \u2013 eine Sperre w\u00fcrde "
    "Windows-Funktionen st\u00f6ren.";
const char kSelf[] = "Das ist dieses Programm selbst.";

TEST(ProtectionTest, Policy) {
  const struct {
    const char* path;
    bool isProtected;
    const char* note;
  } cases[] = {
      {"", true, kNoPath},
      {"C:\\Users\\Gast\\Downloads\\SVCHOST.EXE", true, kService},
      {"C:\\Windows\\System32\\svchost.exe", true, kService},
      {"winlogon.exe", true, kService},
      {"D:/tools/LSASS.exe", true, kService},
      {"X:\\System", true, kService},
      {"C:\\Windows\\System32\\notepad.exe", false, ""},
      {"C:\\x\\svchost.exe.bak", false, ""},
      {"C:\\x\\system.exe", false, ""},
      {"C:\\Windows\\", false, ""},
  };
  for (const auto& c : cases) {
    const Protection p = protection(c.path, "C:\\Tools\\Brandmauer-Posten.exe");
    EXPECT_EQ(p.Protected, c.isProtected) << c.path;
    EXPECT_EQ(p.Note, c.note) << c.path;
  }
}

TEST(ProtectionTest, OwnExecutableInAnyLetterCase) {
  const std::string own = "C:\\Users\\J\u00fcrgen\\Downloads\\Brandmauer-Posten.exe";
  const struct {
    std::string path, own;
    bool isProtected;
  } cases[] = {
      {own, own, true},
      {"c:\\USERS\\J\u00dcRGEN\\downloads\\BRANDMAUER-POSTEN.EXE", own, true},
      {own + ".old", own, false},
      {"C:\\Users\\Jurgen\\Downloads\\Brandmauer-Posten.exe", own, false},
      // An own path the system could not tell protects nothing.
      {own, "", false},
  };
  for (const auto& c : cases) {
    const Protection p = protection(c.path, c.own);
    EXPECT_EQ(p.Protected, c.isProtected) << c.path << " own=" << c.own;
    EXPECT_EQ(p.Note, c.isProtected ? kSelf : "") << c.path;
  }
}

const char kOwn[] = "C:\\Tools\\Brandmauer-Posten.exe";
const char kInvalid[] = "ungültiger Pfad";
const char kPercent[] =
    "Pfade mit % sperrt die Windows-Firewall nicht zuverlässig (sie liest %NAME% als "
    "Umgebungsvariable)";
const char kUnwritableNote[] =
    "Pfad mit Zeilenumbruch oder Nullzeichen \u2013 kann nicht gesperrt werden.";
const char kQuoteNote[] =
    "Pfad mit Anführungszeichen \u2013 die Windows-Firewall kann ihn nicht aufnehmen.";
const char kPercentNote[] =
    "Pfad mit % \u2013 die Windows-Firewall kann dieses Programm nicht zuverlässig sperren.";

TEST(BlockPolicyTest, EachReasonInItsOrderAndPlainPathsPass) {
  const struct {
    std::string path;
    BlockRefusal refusal;
    const char* note;
    const char* message;
    bool isProtected;
  } cases[] = {
      // Plain paths, also with characters that other commands treat specially.
      {"C:\\Programme\\Beispiel\\Beispiel.exe", BlockRefusal::none, "", "", false},
      {"C:\\Spiele\\Demo\\Start'Me[2].exe", BlockRefusal::none, "", "", false},
      {"C:\\Program Files\\J\u00fcrgen & Co\\a|b;c$d.exe", BlockRefusal::none, "", "", false},
      {"C:\\Windows\\System32\\notepad.exe", BlockRefusal::none, "", "", false},
      {"D:/tools/x.exe", BlockRefusal::none, "", "", false},
      // Line breaks and NUL anywhere.
      {"C:\\a\rb.exe", BlockRefusal::unwritable, kUnwritableNote, kInvalid, false},
      {"C:\\a\nb.exe", BlockRefusal::unwritable, kUnwritableNote, kInvalid, false},
      {std::string("C:\\a\0b.exe", 10), BlockRefusal::unwritable, kUnwritableNote, kInvalid, false},
      // Protected by decision.
      {"", BlockRefusal::noPath, kNoPath, kNoPath, true},
      {"C:\\Users\\Gast\\Downloads\\SVCHOST.EXE", BlockRefusal::service, kService, kService, true},
      {"c:\\TOOLS\\brandmauer-posten.EXE", BlockRefusal::self, kSelf, kSelf, true},
      // What the firewall cannot take as written.
      {"C:\\a\"b.exe", BlockRefusal::quote, kQuoteNote, kInvalid, false},
      {"C:\\Users\\u\\%SystemRoot%\\x.exe", BlockRefusal::percent, kPercentNote, kPercent, false},
      {"C:\\100%\\x.exe", BlockRefusal::percent, kPercentNote, kPercent, false},
      // The first reason in the order wins.
      {"C:\\a\"\n%.exe", BlockRefusal::unwritable, kUnwritableNote, kInvalid, false},
      {"C:\\a\nb\\svchost.exe", BlockRefusal::unwritable, kUnwritableNote, kInvalid, false},
      {"C:\\100%\\svchost.exe", BlockRefusal::service, kService, kService, true},
      {"C:\\a\"b\\%x%.exe", BlockRefusal::quote, kQuoteNote, kInvalid, false},
  };
  for (const auto& c : cases) {
    const BlockVerdict v = blockVerdict(c.path, kOwn);
    const std::string shown = testing::PrintToString(c.path);
    EXPECT_EQ(v.refusal, c.refusal) << shown;
    EXPECT_EQ(v.note, c.note) << shown;
    EXPECT_EQ(v.message, c.message) << shown;
    EXPECT_EQ(v.blockable(), c.refusal == BlockRefusal::none) << shown;
    EXPECT_EQ(v.isProtected(), c.isProtected) << shown;
  }
}

// The adapter's part of the policy looks at the text alone: no path is
// protected there, and the empty one passes.
TEST(BlockPolicyTest, PathVerdictIsTheTextPartOnly) {
  const struct {
    std::string path;
    BlockRefusal refusal;
    const char* message;
  } cases[] = {
      {"", BlockRefusal::none, ""},
      {"C:\\Windows\\System32\\svchost.exe", BlockRefusal::none, ""},
      {kOwn, BlockRefusal::none, ""},
      {"C:\\a\r\nb.exe", BlockRefusal::unwritable, kInvalid},
      {"C:\\a\"b.exe", BlockRefusal::quote, kInvalid},
      {"C:\\%TEMP%\\svchost.exe", BlockRefusal::percent, kPercent},
  };
  for (const auto& c : cases) {
    const BlockVerdict v = pathVerdict(c.path);
    EXPECT_EQ(v.refusal, c.refusal) << testing::PrintToString(c.path);
    EXPECT_EQ(v.message, c.message) << testing::PrintToString(c.path);
  }
}

TEST(BlockPolicyTest, MarksOfTheScanAndTheHistory) {
  const BlockedPaths blocked = blockedPaths({{"TQ-Brandmauerposten - a", "C:\\A\\A.EXE", true},
                                             {"TQ-Brandmauerposten - b", "C:\\B\\b.exe", false},
                                             {"TQ-Brandmauerposten - c", "C:\\100%\\c.exe", true}});
  const struct {
    const char* path;
    bool blocked, isProtected;
    const char* note;
    const char* refusal;
  } cases[] = {
      {"c:\\a\\a.exe", true, false, "", ""},   // an enabled rule in other letter case
      {"C:\\B\\b.exe", false, false, "", ""},  // a disabled rule blocks nothing
      {"C:\\x\\svchost.exe", false, true, kService, ""},
      {"", false, true, kNoPath, ""},
      // Not protected: the firewall cannot take the path, which the page says
      // instead of offering the block. A rule made by other means still counts.
      {"C:\\100%\\c.exe", true, false, "", kPercentNote},
      {"C:\\a\"b.exe", false, false, "", kQuoteNote},
  };
  for (const auto& c : cases) {
    const BlockMarks m = blockMarks(c.path, text::toLowerSimple(c.path), blocked, kOwn);
    EXPECT_EQ(m.Blocked, c.blocked) << c.path;
    EXPECT_EQ(m.Protected, c.isProtected) << c.path;
    EXPECT_EQ(m.Note, c.note) << c.path;
    EXPECT_EQ(m.Refusal, c.refusal) << c.path;
  }
}

}  // namespace

}  // namespace core
