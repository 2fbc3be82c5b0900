/*
 * Checks the blocking policy against tables of paths, each with the outcome and the exact German
 * text it must give. The facts about Windows and the own executable are built by hand in factsFor,
 * so the results depend on neither the machine nor the place of the test binary. Some tests go
 * through the full decision with those facts, one through the part that reads just the path's
 * text, and one through the page's marks, which also need the set from blockedPaths and the
 * lower-cased path. No test changes shared state, so they can run in any order.
 */
#include "core/block_policy.h"

#include <gtest/gtest.h>

#include <string>

#include "text/unicode.h"

namespace core {

namespace {

// The expected texts are written out again here instead of being taken from the policy, so a
// change of wording there fails these tests until both places agree.
const char kNoPath[] = "Systemprozess ohne Programmpfad \u2013 kann nicht gesperrt werden.";
const char kService[] =
    "Wichtiger Windows-Dienst \u2013 eine Sperre w\u00fcrde "
    "Windows-Funktionen st\u00f6ren.";
const char kSelf[] = "Das ist dieses Programm selbst.";

// A 64-bit Windows in C:\Windows, run from `own`.
ProgramFacts factsFor(std::string own) {
  ProgramFacts facts;
  facts.windowsDir = "c:\\windows\\";
  facts.ownPath = std::move(own);
  facts.systemFolders = {lowerFolder("C:\\Windows\\System32"),
                         lowerFolder("C:\\Windows\\SysWOW64\\")};
  return facts;
}

// The folder must match as a whole and directly: svchost.exe is protected in System32, but not one
// level deeper in drivers, not one level higher in C:\Windows, and not in System32.old, whose name
// merely begins the same way. The base name must match as a whole too, so svchost.exe.bak and
// system.exe pass, while System without an extension is protected.
TEST(ProtectionTest, Policy) {
  const struct {
    const char* path;
    bool isProtected;
    const char* note;
  } cases[] = {
      {"", true, kNoPath},
      // A service's name protects only where Windows keeps its services.
      {"C:\\Windows\\System32\\svchost.exe", true, kService},
      {"c:\\WINDOWS\\system32\\LSASS.EXE", true, kService},
      {"C:\\Windows\\SysWOW64\\svchost.exe", true, kService},
      {"C:\\Windows\\System32\\System", true, kService},
      {"C:\\Users\\Gast\\Downloads\\SVCHOST.EXE", false, ""},
      {"C:\\Windows\\System32\\drivers\\svchost.exe", false, ""},
      {"C:\\Windows\\svchost.exe", false, ""},
      {"C:\\Windows\\System32.old\\svchost.exe", false, ""},
      {"D:\\Windows\\System32\\svchost.exe", false, ""},
      {"winlogon.exe", false, ""},
      {"D:/tools/LSASS.exe", false, ""},
      {"X:\\System", false, ""},
      {"C:\\Windows\\System32\\notepad.exe", false, ""},
      {"C:\\x\\svchost.exe.bak", false, ""},
      {"C:\\x\\system.exe", false, ""},
      {"C:\\Windows\\", false, ""},
  };
  for (const auto& c : cases) {
    const Protection p = protection(c.path, factsFor("C:\\Tools\\Brandmauer-Posten.exe"));
    EXPECT_EQ(p.Protected, c.isProtected) << c.path;
    EXPECT_EQ(p.Note, c.note) << c.path;
  }
}

// Letter case is folded beyond ASCII: Ü in the path must equal ü in the own path. Folding goes no
// further than case, so Jurgen without the umlaut is another program, and so is the own path with
// .old behind it.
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
    const Protection p = protection(c.path, factsFor(c.own));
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

// Several rows hold more than one reason and must report the first in the order of BlockRefusal: a
// quote, a line feed and a percent sign together give unwritable, a quote and a percent sign give
// quote. C:\100%\svchost.exe gives percent and not service, because its folder is no system
// folder. The row with a NUL passes its length, 10 bytes, since a plain C string would end at the
// NUL and leave C:\a.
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
      {"C:\\Windows\\System32\\SVCHOST.EXE", BlockRefusal::service, kService, kService, true},
      {"C:\\Users\\Gast\\Downloads\\SVCHOST.EXE", BlockRefusal::none, "", "", false},
      {"c:\\TOOLS\\brandmauer-posten.EXE", BlockRefusal::self, kSelf, kSelf, true},
      // What the firewall cannot take as written.
      {"C:\\a\"b.exe", BlockRefusal::quote, kQuoteNote, kInvalid, false},
      {"C:\\Users\\u\\%SystemRoot%\\x.exe", BlockRefusal::percent, kPercentNote, kPercent, false},
      {"C:\\100%\\x.exe", BlockRefusal::percent, kPercentNote, kPercent, false},
      // The first reason in the order wins.
      {"C:\\a\"\n%.exe", BlockRefusal::unwritable, kUnwritableNote, kInvalid, false},
      {"C:\\a\nb\\svchost.exe", BlockRefusal::unwritable, kUnwritableNote, kInvalid, false},
      {"C:\\100%\\svchost.exe", BlockRefusal::percent, kPercentNote, kPercent, false},
      {"C:\\a\"b\\%x%.exe", BlockRefusal::quote, kQuoteNote, kInvalid, false},
  };
  for (const auto& c : cases) {
    const BlockVerdict v = blockVerdict(c.path, factsFor(kOwn));
    // PrintToString escapes control characters, so a path with a line break or NUL stays readable
    // in a failure message.
    const std::string shown = testing::PrintToString(c.path);
    EXPECT_EQ(v.refusal, c.refusal) << shown;
    EXPECT_EQ(v.note, c.note) << shown;
    EXPECT_EQ(v.message, c.message) << shown;
    // Blockable and protected are not opposites: a path with a quote is neither, so both are
    // checked.
    EXPECT_EQ(v.blockable(), c.refusal == BlockRefusal::none) << shown;
    EXPECT_EQ(v.isProtected(), c.isProtected) << shown;
  }
}

// The adapter's part of the policy looks at the text alone: no path is
// protected there, and the empty one passes.
TEST(BlockPolicyTest, PathVerdictIsTheTextPartOnly) {
  // Paths that blockVerdict refuses as protected must pass here, since pathVerdict gets no facts
  // to judge them by.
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
  // Just the enabled rules enter the set, lower-cased: it holds c:\a\a.exe and c:\100%\c.exe,
  // while C:\B\b.exe stays out.
  const BlockedPaths blocked = blockedPaths({{"TQ-Brandmauerposten - a", "C:\\A\\A.EXE", true},
                                             {"TQ-Brandmauerposten - b", "C:\\B\\b.exe", false},
                                             {"TQ-Brandmauerposten - c", "C:\\100%\\c.exe", true}});
  const struct {
    const char* path;
    bool blocked, isProtected;
    const char* note;
    const char* refusal;
    bool serviceName = false;
  } cases[] = {
      {"c:\\a\\a.exe", true, false, "", ""},   // an enabled rule in other letter case
      {"C:\\B\\b.exe", false, false, "", ""},  // a disabled rule blocks nothing
      {"C:\\Windows\\System32\\svchost.exe", false, true, kService, ""},
      // A service's name elsewhere: blockable, and the page warns of it.
      {"C:\\x\\svchost.exe", false, false, "", "", true},
      {"C:\\Windows\\Temp\\CSRSS.EXE", false, false, "", "", true},
      {"C:\\100%\\smss.exe", false, false, "", kPercentNote, true},
      {"", false, true, kNoPath, ""},
      // Not protected: the firewall cannot take the path, which the page says
      // instead of offering the block. A rule made by other means still counts.
      {"C:\\100%\\c.exe", true, false, "", kPercentNote},
      {"C:\\a\"b.exe", false, false, "", kQuoteNote},
  };
  for (const auto& c : cases) {
    // The lower-cased copy has to come from the same path, because it is what gets compared with
    // the blocked set: C:\100%\c.exe as written would miss its rule.
    const BlockMarks m = blockMarks(c.path, text::toLowerSimple(c.path), blocked, factsFor(kOwn));
    EXPECT_EQ(m.Blocked, c.blocked) << c.path;
    EXPECT_EQ(m.Protected, c.isProtected) << c.path;
    EXPECT_EQ(m.Note, c.note) << c.path;
    EXPECT_EQ(m.Refusal, c.refusal) << c.path;
    EXPECT_EQ(m.ServiceName, c.serviceName) << c.path;
  }
}

// Without the system folders (Windows could not name them) no file is
// protected by its name: every one of them is a name only.
TEST(BlockPolicyTest, NoSystemFolderProtectsNoName) {
  ProgramFacts facts = factsFor(kOwn);
  // Emptying the list switches the name test off: svchost.exe in System32 turns from a protected
  // program into one that merely bears a service's name. The empty path stays protected, because
  // noPath depends on no folder.
  facts.systemFolders.clear();
  EXPECT_EQ(blockVerdict("C:\\Windows\\System32\\svchost.exe", facts).refusal, BlockRefusal::none);
  EXPECT_TRUE(bearsServiceName("C:\\Windows\\System32\\svchost.exe", facts));
  EXPECT_EQ(blockVerdict("", facts).refusal, BlockRefusal::noPath);
}

TEST(BlockPolicyTest, LowerFolder) {
  // A missing closing backslash is added, and a run of closing separators, here a backslash and a
  // slash, becomes one backslash. An empty folder stays empty instead of becoming a lone
  // backslash.
  EXPECT_EQ(lowerFolder("C:\\WINDOWS\\System32"), "c:\\windows\\system32\\");
  EXPECT_EQ(lowerFolder("C:\\Windows\\SysWOW64\\/"), "c:\\windows\\syswow64\\");
  EXPECT_EQ(lowerFolder(""), "");
}

}  // namespace

}  // namespace core
