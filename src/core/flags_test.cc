/*
 * Runs parseFlags() over a table of command lines and checks the outcome of each. For a run both
 * flags are compared; for help and errors the message must carry the usage instead.
 */
#include "core/flags.h"

#include <gtest/gtest.h>

namespace core {

namespace {

// The flag columns of help and error cases are placeholders that nothing compares. Cases with an
// argument after the stop, such as "-unknown" after "x", prove that it was not parsed: otherwise
// they would end in kBad.
TEST(FlagsTest, Forms) {
  struct Case {
    std::vector<std::string> args;
    FlagParse::Outcome outcome;
    bool elevated, nobrowser;
  } cases[] = {
      {{}, FlagParse::kRun, false, false},
      {{"-elevated"}, FlagParse::kRun, true, false},
      {{"--nobrowser"}, FlagParse::kRun, false, true},
      {{"-nobrowser=true", "-elevated=0"}, FlagParse::kRun, false, true},
      {{"-elevated=T", "--nobrowser=FALSE"}, FlagParse::kRun, true, false},
      {{"-elevated=False", "-elevated"}, FlagParse::kRun, true, false},  // the last one counts
      // Parsing stops at the first argument that is not a flag, and at "--".
      {{"x", "-unknown"}, FlagParse::kRun, false, false},
      {{"-elevated", "-", "-bogus"}, FlagParse::kRun, true, false},
      {{"--", "-nobrowser"}, FlagParse::kRun, false, false},
      {{"-nobrowser", "x", "-elevated"}, FlagParse::kRun, false, true},
      {{"-h"}, FlagParse::kHelp, false, false},
      {{"--help"}, FlagParse::kHelp, false, false},
      {{"-unknown"}, FlagParse::kBad, false, false},
      {{"-nobrowser=ja"}, FlagParse::kBad, false, false},
      {{"-nobrowser="}, FlagParse::kBad, false, false},
      {{"---elevated"}, FlagParse::kBad, false, false},
      {{"-=x"}, FlagParse::kBad, false, false},
      {{"-Elevated"}, FlagParse::kBad, false, false},
  };
  for (const auto& c : cases) {
    // The arguments joined by spaces tell which case failed; the empty command line gives an empty
    // label.
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    FlagParse p = parseFlags(c.args);
    EXPECT_EQ(p.outcome, c.outcome) << label;
    // Flags set before an error may remain in the result, so they are checked for kRun only.
    if (c.outcome == FlagParse::kRun) {
      EXPECT_EQ(p.flags.elevated, c.elevated) << label;
      EXPECT_EQ(p.flags.nobrowser, c.nobrowser) << label;
    } else {
      // Refusals and help carry the usage list with both usage texts.
      EXPECT_NE(p.message.find("intern"), std::string::npos) << label;
      EXPECT_NE(p.message.find("Browser nicht öffnen"), std::string::npos) << label;
    }
  }
}

}  // namespace

}  // namespace core
