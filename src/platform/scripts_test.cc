/*
 * Checks the script texts as plain strings; no PowerShell runs here. The tests pin the quoting,
 * the exact relaunch script, the frame shared by the two listings, and the agreement between the
 * rule filter and the prefix that names the rules.
 */
#include "platform/scripts.h"

#include <gtest/gtest.h>

#include "core/rule_naming.h"

namespace platform {
namespace {

// Each mark is doubled with its own kind: ' followed by U+2019 becomes two of the first, then two
// of the second.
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

TEST(ScriptsTest, RelaunchScriptPutsTheQuotedPathIntoStartProcess) {
  EXPECT_EQ(relaunchScript("C:\\Users\\Jo's\\B.exe"),
            "\ntry { Start-Process -FilePath 'C:\\Users\\Jo''s\\B.exe' -ArgumentList "
            "'-elevated' -Verb RunAs -ErrorAction Stop } catch { exit 1 }\n");
}

// kAdminScript is left out, being a single expression without line feeds or an error preference.
TEST(ScriptsTest, ReadScriptsAreLinesThatSilenceErrors) {
  for (std::string_view script : {kScanScript, kRulesScript}) {
    EXPECT_TRUE(script.starts_with("\n$ErrorActionPreference='SilentlyContinue'\n"));
    EXPECT_TRUE(script.ends_with("\n"));
    EXPECT_EQ(script.find('\r'), std::string_view::npos);
  }
}

// The script spells the prefix out as a literal. This test fails when rulePrefix changes and the
// script does not, which would leave the listing without the program's own rules.
TEST(ScriptsTest, RuleListingFindsEveryNameOfTheRulePrefix) {
  std::string_view stem = rulePrefix;
  stem.remove_suffix(3);  // " - "
  const std::string filter = "Get-NetFirewallRule -DisplayName '" + std::string(stem) + "*'";
  EXPECT_NE(kRulesScript.find(filter), std::string_view::npos);
}

}  // namespace
}  // namespace platform
