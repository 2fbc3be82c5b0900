/*
 * Pins the exact text that the quoting, pattern and relaunch helpers produce, and fixed parts of
 * the two read scripts, by comparing strings; no PowerShell is started. The first two tests run
 * psQuote and literalPattern alone through tables of input and expected output, and the third
 * checks them nested inside relaunchScript. The last two search the finished scripts.
 */
#include "windows/scripts.h"

#include <gtest/gtest.h>

#include "core/rule_naming.h"

namespace windows {
namespace {

TEST(ScriptsTest, PsQuoteDoublesEverySingleQuotationMarkPowerShellKnows) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"C:\\Programme\\a.exe", "C:\\Programme\\a.exe"},
      {"C:\\Users\\O'Brien\\a.exe", "C:\\Users\\O''Brien\\a.exe"},
      {"''", "''''"},
      {"\xE2\x80\x98x\xE2\x80\x99", "\xE2\x80\x98\xE2\x80\x98x\xE2\x80\x99\xE2\x80\x99"},
      {"\xE2\x80\x9A\xE2\x80\x9B", "\xE2\x80\x9A\xE2\x80\x9A\xE2\x80\x9B\xE2\x80\x9B"},
      {"'\xE2\x80\x99", "''\xE2\x80\x99\xE2\x80\x99"},
      // Double quotation marks and their typographic forms need no doubling.
      {"\"\xE2\x80\x9C", "\"\xE2\x80\x9C"},
      {"J\xC3\xBCrgen", "J\xC3\xBCrgen"},
  };
  for (const Case& c : cases) EXPECT_EQ(psQuote(c.in), c.want) << c.in;
}

// The class goes to the last ASCII letter or digit, not the last character: in the row ending in
// U+00E4 it falls back to the s before the slash.
TEST(ScriptsTest, LiteralPatternEscapesWildcardsAndHoldsOneClass) {
  struct Case {
    std::string_view in, want;
  } cases[] = {
      {"C:\\Programme\\a.exe", "C:\\Programme\\a.ex[e]"},
      {"C:\\Tools [x64]\\B.EXE", "C:\\Tools `[x64`]\\B.EX[E]"},
      {"/a`b/c*d?/[/]/p-1", "/a``b/c`*d`?/`[/`]/p-[1]"},
      {"/J\xC3\xBCrgen's/\xC3\xA4", "/J\xC3\xBCrgen'[s]/\xC3\xA4"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(literalPattern(c.in), c.want) << c.in;
  EXPECT_EQ(literalPattern("/J\xC3\xBCrgen's/p"), "/J\xC3\xBCrgen's/[p]");
}

TEST(ScriptsTest, RelaunchScriptPutsTheQuotedPatternIntoStartProcess) {
  // Both steps show here: the pattern step puts backticks before the brackets of [1], and the
  // quoting step doubles the apostrophe in Jo's.
  EXPECT_EQ(relaunchScript("C:\\Users\\Jo's [1]\\B.exe"),
            "\ntry { $PSModuleAutoLoadingPreference='None'; Import-Module -Name "
            "\"$PSHOME\\Modules\\Microsoft.PowerShell.Management\" -ErrorAction Stop\n"
            "Start-Process -FilePath 'C:\\Users\\Jo''s `[1`]\\B.ex[e]' -ArgumentList "
            "'-elevated' -Verb RunAs -ErrorAction Stop } catch { exit 1 }\n");
}

TEST(ScriptsTest, ReadScriptsAreLinesThatSilenceErrors) {
  for (std::string_view script : {kScanScript, kRulesScript}) {
    EXPECT_TRUE(
        script.starts_with("\n$ErrorActionPreference='SilentlyContinue'\n"
                           "$PSModuleAutoLoadingPreference='None'\n"));
    EXPECT_TRUE(script.ends_with("\n"));
    EXPECT_EQ(script.find('\r'), std::string_view::npos);
  }
}

TEST(ScriptsTest, RuleListingFindsEveryNameOfTheRulePrefix) {
  EXPECT_TRUE(core::rulePrefix.starts_with(core::ruleStem));
  EXPECT_EQ(core::rulePrefix.substr(core::ruleStem.size()), " - ");
  // The script passes the stem through psQuote but this filter does not, so a match also requires
  // a stem without single quotation marks.
  const std::string filter =
      "Get-NetFirewallRule -DisplayName '" + std::string(core::ruleStem) + "*'";
  EXPECT_NE(kRulesScript.find(filter), std::string_view::npos);
}

}  // namespace
}  // namespace windows
