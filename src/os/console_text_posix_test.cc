// The simulated console writes UTF-8: what is well-formed stays, nothing
// else passes.
#include <gtest/gtest.h>

#include "os/console_text.h"

namespace {

TEST(ConsoleTextTest, UnicodeStaysAndStrayBytesBecomeReplacementCharacters) {
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"", ""},
      {"Ok.\r\n", "Ok.\r\n"},
      {"erh\xC3\xB6hte Rechte", "erh\xC3\xB6hte Rechte"},
      // What a German Windows' netsh writes (code page 850) is not UTF-8.
      {"erh\x94hte", "erh\xEF\xBF\xBDhte"},
      {"\xE2\x82", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // one for each byte
  };
  for (const auto& c : cases) EXPECT_EQ(os::consoleTextToUtf8(c.bytes), c.text) << c.bytes;
}

}  // namespace
