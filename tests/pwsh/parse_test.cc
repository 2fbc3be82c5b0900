// Every script text the program can send, as psRun sends it (the prelude in
// front), parses without error in the engine's own parser.
#include "os/process.h"
#include "tests/pwsh/engine.h"
#include "windows/powershell.h"
#include "windows/scripts.h"

namespace pwsh {
namespace {

TEST(ParseTest, EveryScriptParses) {
  struct Case {
    std::string name, script;
    bool parses;
  } cases[] = {
      {"admin", std::string(windows::kAdminScript), true},
      {"scan", std::string(windows::kScanScript), true},
      {"rules", std::string(windows::kRulesScript), true},
      {"relaunch", windows::relaunchScript("C:\\Users\\J\xC3\xBCrgen's\\Tools [x64]\\B.exe"), true},
      {"relaunch-quotes",
       windows::relaunchScript("C:\\\xE2\x80\x98\xE2\x80\x99\xE2\x80\x9A\xE2\x80\x9B`$x;y\\B.exe"),
       true},
      // The check itself: a text with a quoting slip does not parse.
      {"broken", "Start-Process -FilePath 'C:\\Jo's\\B.exe'", false},
  };
  // One engine start for all: each text through an environment variable.
  std::string command;
  std::vector<std::pair<std::string, std::string>> saved;
  for (const Case& c : cases) {
    const std::string var = "BMP_PARSE_" + std::to_string(&c - cases);
    saved.emplace_back(var, os::getEnv(var));
    os::setEnv(var, std::string(windows::kPrelude) + c.script);
    command += "$e=$null; [void][Management.Automation.Language.Parser]::ParseInput($env:" + var +
               ", [ref]$null, [ref]$e); '" + c.name + " ' + ($e.Count -eq 0); ";
  }
  EngineRun run = runEngine({"-NoProfile", "-NonInteractive", "-Command", command});
  for (auto& [var, value] : saved) os::setEnv(var, value);
  ASSERT_EQ(run.code, 0) << run.err;
  std::string want;
  for (const Case& c : cases) want += c.name + (c.parses ? " True\n" : " False\n");
  EXPECT_EQ(run.out, want) << run.err;
}

}  // namespace
}  // namespace pwsh
