// The OEM code page of a German Windows (850), which the Wine suites have
// through LANG=de_DE.UTF-8 (scripts/run-tests.sh).
// clang-format off
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include "os/console_text.h"
#include "tests/support/wine.h"

namespace {

TEST(ConsoleTextTest, GermanOemCodePageBecomesUtf8) {
  if (underWine()) {
    ASSERT_EQ(GetOEMCP(), 850u) << "the Wine suites run with LANG=de_DE.UTF-8, which needs the "
                                   "generated locale (scripts/install-deps.sh)";
  } else if (GetOEMCP() != 850) {
    GTEST_SKIP() << "this Windows is not German: its OEM code page is " << GetOEMCP();
  }
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"Ok.\r\n", "Ok.\r\n"},
      {"erh\x94hte Rechte (Als Administrator ausf\x81hren)",
       "erh\xC3\xB6hte Rechte (Als Administrator ausf\xC3\xBChren)"},
      {"\x8E\x99\x9A\x84\xE1", "\xC3\x84\xC3\x96\xC3\x9C\xC3\xA4\xC3\x9F"},  // ÄÖÜäß
      // Where 850 and 437 differ: ø Õ Â (437: ¢ σ ╢).
      {"\x9B\xE5\xB6", "\xC3\xB8\xC3\x95\xC3\x82"},
      // UTF-8 is no text of this code page: its bytes are read as 850's.
      {"\xC3\xB6", "\xE2\x94\x9C\xC3\x82"},
  };
  for (const auto& c : cases) EXPECT_EQ(os::consoleTextToUtf8(c.bytes), c.text) << c.bytes;
}

}  // namespace
