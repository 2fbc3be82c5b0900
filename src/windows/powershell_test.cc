/*
 * Checks how a script is encoded for PowerShell, how its error stream is reduced to one line, and
 * how psRun reports the outcome of a run. The encoding and cleaning tests are pure calls on
 * literals. The psRun tests set a fault in the simulated state under a script's name, run that
 * script and compare the output or error text that returns.
 */
#include "windows/powershell.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/sim_fixture.h"
#include "windows/scripts.h"

namespace windows {
namespace {

using namespace std::chrono_literals;

// The lengths cover no, one and two padding characters. The last vector reaches the end of the
// alphabet: FB FF splits into 62, 63 and 60, which are "+", "/" and "8".
TEST(PowerShellTest, Base64EncodesTheStandardVectors) {
  struct Case {
    std::string_view in, want;
  } cases[] = {{"", ""},
               {"f", "Zg=="},
               {"fo", "Zm8="},
               {"foo", "Zm9v"},
               {"foob", "Zm9vYg=="},
               {"foobar", "Zm9vYmFy"},
               {"\xFB\xFF", "+/8="}};
  for (const Case& c : cases) EXPECT_EQ(base64(c.in), c.want) << c.in;
}

TEST(PowerShellTest, EncodeCommandIsPreludeAndScriptInUtf16LittleEndian) {
  // Pins the prelude's length, so that a change to its text is noticed here.
  ASSERT_EQ(kPrelude.size(), 96u);
  std::string le;
  // The prelude is ASCII, so each character becomes its byte followed by a zero high byte.
  for (char c : kPrelude) le += {c, '\0'};
  // "ü" is one code unit, U+1D11E a surrogate pair; no byte-order mark.
  le += std::string("\xFC\x00\x34\xD8\x1E\xDD", 6);
  // U+1D11E less 0x10000 is 0xD11E; its upper bits give D834 and its lower ten DD1E, stored low
  // byte first. The explicit length 6 above is needed because the literal contains a zero byte.
  EXPECT_EQ(encodeCommand("\xC3\xBC\xF0\x9D\x84\x9E"), base64(le));
}

// Plain text keeps its outer blanks, and a lower-case "clixml" header counts as plain. In CLIXML,
// position markers and blank strings are skipped and an escaped line break becomes a space.
// Entities are resolved once only: "&amp;lt;" ends as "&lt;", not "<".
TEST(PowerShellTest, CleanPSErrorPassesPlainTextAndPicksTheFirstMessage) {
  const std::string head =
      "#< CLIXML\r\n<Objs Version=\"1.1.0.1\" "
      "xmlns=\"http://schemas.microsoft.com/powershell/2004/04\">";
  const auto err = [](std::string_view s) { return "<S S=\"Error\">" + std::string(s) + "</S>"; };
  struct Case {
    std::string in, want;
  } cases[] = {
      {"  plain text, kept whole \r\n", "  plain text, kept whole \r\n"},
      {"#< clixml <S S=\"Error\">x</S>", "#< clixml <S S=\"Error\">x</S>"},
      {head + err("Zugriff verweigert_x000D__x000A_") + err("+ At line:1") + "</Objs>",
       "Zugriff verweigert"},
      {head + err("+ pos") + err("~~~~") + err("  ") + err("Zweite_x000A_Zeile") + "</Objs>",
       "Zweite Zeile"},
      {head + err("a &lt;b&gt; &amp;lt; c") + "</Objs>", "a <b> &lt; c"},
      {head + "<S S=\"progress\">x</S>" + "</Objs>", "PowerShell-Fehler"},
      {head + err("+ only") + err("~~") + "</Objs>", "PowerShell-Fehler"},
      // The message ends at the first closing tag; an unclosed one is no message.
      {head + "<S S=\"Error\">a</S>b</S>", "a"},
      {head + "<S S=\"Error\">unclosed", "PowerShell-Fehler"},
  };
  for (const Case& c : cases) EXPECT_EQ(cleanPSError(c.in), c.want) << c.in;
}

// The limit is inclusive: 300 bytes stay whole, while 301 are cut to 300 and followed by a space
// and an ellipsis.
TEST(PowerShellTest, CleanPSErrorCutsLongMessagesAt300Bytes) {
  const std::string head = "#< CLIXML\r\n<S S=\"Error\">";
  const std::string exact(300, 'x');
  EXPECT_EQ(cleanPSError(head + exact + "</S>"), exact);
  EXPECT_EQ(cleanPSError(head + exact + "y</S>"), exact + " \xE2\x80\xA6");
}

// 20000 markers come before a message of one mebibyte. The expected size is 300 bytes of text, one
// space and the three bytes of the ellipsis.
TEST(PowerShellTest, CleanPSErrorCopesWithHugeErrorStreams) {
  std::string s = "#< CLIXML\r\n";
  for (int i = 0; i < 20000; ++i) s += "<S S=\"Error\">+ ~</S>";
  s += "<S S=\"Error\">" + std::string(1 << 20, 'z') + "</S>";
  EXPECT_EQ(cleanPSError(s).size(), 304u);
}

// ---- psRun against the powershell.exe stand-in ---------------------------

class PsRunTest : public SimTest {};

// The byte-order mark and line end stay in the result; dropping them is left to the reader of the
// output. Error text counts for nothing when the exit code is 0.
TEST_F(PsRunTest, ReturnsStandardOutputByteForByte) {
  sim::Fault f;
  f.bom = true;
  f.stderrText = "ignored on success";
  state().setFault("admin", f);
  state().setAdmin(true);
  auto out = psRun(kAdminScript, 20s);
  ASSERT_TRUE(out.ok()) << out.message();
  EXPECT_EQ(out.value(), "\xEF\xBB\xBFTrue\r\n");
}

// Standard error wins over standard output, which wins over the exit code. In the last case the
// cleaned error is the fallback text, which is not empty, so "out" is passed over.
TEST_F(PsRunTest, ChoosesTheErrorText) {
  const std::string clixml = "#< CLIXML\r\n<Objs><S S=\"Error\">+ x</S></Objs>";
  struct Case {
    const char* label;
    std::string out, err;
    int64_t code;
    std::vector<std::string> clixml;
    std::string want;
  } cases[] = {
      {"silent", "", "", 1, {}, "exit status 1"},
      {"other code", "", "", 7, {}, "exit status 7"},
      {"plain stderr", "out", "\r\n  Das ging schief.\r\n", 1, {}, "Das ging schief."},
      {"stdout only", "  nur hier \r\n", "", 1, {}, "nur hier"},
      {"clixml", "out", "", 1, {"Zugriff verweigert", "+ At line:1 char:1"}, "Zugriff verweigert"},
      {"clixml without message", "out is not consulted", clixml, 1, {}, "PowerShell-Fehler"},
  };
  for (const Case& c : cases) {
    sim::Fault f;
    f.stdoutText = c.out;
    f.stderrText = c.err;
    f.exitCode = c.code;
    f.clixml = c.clixml;
    state().setFault("admin", f);
    auto out = psRun(kAdminScript, 20s);
    ASSERT_FALSE(out.ok()) << c.label;
    EXPECT_EQ(out.message(), c.want) << c.label;
  }
}

// The process would run for 30 s against a limit of 1 s. The 15 s bound leaves a slow machine
// ample room and still tells a kill from waiting for the end.
TEST_F(PsRunTest, KillsTheProcessWhenTheLimitPasses) {
  sim::Fault f;
  f.delayMs = 30000;
  state().setFault("admin", f);
  const auto start = std::chrono::steady_clock::now();
  auto out = psRun(kAdminScript, 1000ms);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.message(), kPowerShellTimeout);
  EXPECT_LT(took, 15s) << "the error must come at the limit, not with the process's end";
  // A killed stand-in stops beating: while a living one beats twice (50 ms
  // apart), the killed one beats no more.
  const int64_t beats = state().heartbeats("admin");
  sim::Fault living;
  living.delayMs = 100;
  state().setFault("scan", living);
  while (state().heartbeats("scan") < 2) ASSERT_TRUE(psRun(kScanScript, 20s).ok());
  EXPECT_EQ(state().heartbeats("admin"), beats);
}

}  // namespace
}  // namespace windows
