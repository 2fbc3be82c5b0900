/*
 * Starts PowerShell as a child process, either to run a command line or only to parse a script.
 * engineOf reads the settings from engine.json, and the Engine it returns feeds both runInEngine
 * and parseInEngine. Each of them builds a filtered environment and passes it with the arguments
 * to run, which forks, executes and waits for the exit code. The process block travels in a
 * session configuration file that exists for one run, the script to parse in an environment
 * variable. On Windows run ends in die.
 */
#include "sim/engine.h"

#include <boost/json.hpp>

#include "os/files.h"
#include "os/process.h"

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;
#endif

namespace sim {

namespace {

// The engine's environment: ours without the variables that steer the .NET
// runtime or the console, plus the engine's own settings. TERM=dumb keeps
// colour codes out of the error stream, as Windows PowerShell writes it.
std::vector<std::string> engineEnvironment(const Engine& engine,
                                           const std::vector<std::string>& extra) {
  // These are prefixes: one with "=" hits a single variable, the others a whole family. "TERM="
  // leaves TERMINFO alone, while "DOTNET_" also drops an inherited DOTNET_ROOT.
  static const std::vector<std::string> kDropped = {
      "DOTNET_",     "COMPlus_", "COR_",          "CORECLR_",
      "POWERSHELL_", "TERM=",    "PSModulePath=", "APPDOMAIN_MANAGER_"};
  std::vector<std::string> env;
#ifndef _WIN32
  for (char** e = environ; *e; ++e) {
    const std::string_view entry(*e);
    bool keep = true;
    for (const std::string& prefix : kDropped) keep = keep && !entry.starts_with(prefix);
    if (keep) env.emplace_back(entry);
  }
#endif
  // Added after the filter, so it is the only DOTNET_ROOT taken from our side; with an empty
  // dotnetRoot the variable stays unset.
  if (!engine.dotnetRoot.empty()) env.push_back("DOTNET_ROOT=" + engine.dotnetRoot);
  for (const char* setting :
       {"TERM=dumb", "POWERSHELL_TELEMETRY_OPTOUT=1", "POWERSHELL_UPDATECHECK=Off",
        "DOTNET_NOLOGO=1", "DOTNET_CLI_TELEMETRY_OPTOUT=1"}) {
    env.emplace_back(setting);
  }
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// Runs the engine with our standard streams (standard output to the null
// device when `quiet`) and returns its exit code. The engine dies with us, so
// a stand-in stopped by the program's time limit leaves no engine behind.
int run(const Engine& engine, const std::vector<std::string>& args,
        const std::vector<std::string>& env, bool quiet) {
#ifdef _WIN32
  (void)engine, (void)args, (void)env, (void)quiet;
  die("powershell: the engine runs in the Linux build only");
#else
  // Both arrays only borrow the memory of the strings, so engine, args and env must stay unchanged
  // until the fork. execve needs the null pointer at the end of each.
  std::vector<char*> argv = {const_cast<char*>(engine.pwsh.c_str())};
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) die("powershell: cannot start the engine");
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The death signal covers only a parent that dies after prctl. If it died earlier, the child
    // already has another parent, and the pid saved before the fork shows that.
    if (getppid() != parent) _exit(127);
    if (quiet) {
      const int null = open("/dev/null", O_WRONLY);
      // Only standard output is redirected; standard error stays open, so parse errors remain
      // visible.
      if (null >= 0) dup2(null, 1);
    }
    execve(engine.pwsh.c_str(), argv.data(), envp.data());
    // Reached only when execve failed. The child then writes straight to descriptor 2 and leaves
    // with _exit, so that exit handlers and buffered output copied from the parent do not run
    // twice.
    const std::string message = "sim: powershell: cannot run the engine " + engine.pwsh + "\n";
    (void)!write(2, message.data(), message.size());
    _exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait, so a failed call is repeated.
  while (waitpid(pid, &status, 0) < 0) {
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // An engine killed by a signal gets the shell's form of code: SIGKILL, 9, gives 137.
  return 128 + WTERMSIG(status);
#endif
}

// A single-quoted PowerShell string.
std::string quoted(std::string_view text) {
  // Inside single quotes PowerShell treats only the quote itself specially, and doubling it
  // escapes it: it's becomes 'it''s'.
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

}  // namespace

std::optional<Engine> engineOf(const State& state) {
  const std::string text = state.read("engine.json");
  if (text.empty()) return std::nullopt;
  boost::system::error_code ec;
  boost::json::value v = boost::json::parse(text, ec);
  if (ec || !v.is_object()) die("bad JSON in engine.json");
  Engine engine;
  for (auto [key, field] :
       {std::pair{"pwsh", &engine.pwsh}, std::pair{"dotnetRoot", &engine.dotnetRoot},
        std::pair{"block", &engine.block}}) {
    const boost::json::value* value = v.as_object().if_contains(key);
    // A missing member or one of another type leaves the field empty. The check below then refuses
    // that for pwsh and block, while dotnetRoot may stay empty.
    if (value && value->is_string()) *field = value->get_string();
  }
  if (engine.pwsh.empty() || engine.block.empty()) die("engine.json needs pwsh and block");
  return engine;
}

// Needs at least two arguments, because the last two are split off below.
int runInEngine(const Engine& engine, const State& state, const std::vector<std::string>& args) {
  // A session configuration runs the block before the command; the program's
  // own arguments follow unchanged.
#ifdef _WIN32
  const std::string name = "engine.pssc";
#else
  const std::string name = "engine-" + std::to_string(getpid()) + ".pssc";
#endif
  const std::string config = state.file(name);
  state.write(name, "@{ SchemaVersion = '2.0.0.0'; SessionType = 'Default'; ScriptsToProcess = " +
                        quoted(engine.block) + " }\n");
  // The option goes in before the last two arguments: a b c d e f becomes a b c d
  // -ConfigurationFile <config> e f. PowerShell takes everything after -Command as command text,
  // so an option appended behind it would not be read as one.
  std::vector<std::string> engineArgs(args.begin(), args.end() - 2);
  engineArgs.insert(engineArgs.end(), {"-ConfigurationFile", config});
  engineArgs.insert(engineArgs.end(), args.end() - 2, args.end());
  // The engine reads the file while it starts, so it can be removed only after run has returned.
  const int code = run(engine, engineArgs, engineEnvironment(engine, {}), false);
  (void)os::removeFile(config);
  return code;
}

// The script goes through BMP_SIM_PARSE, so it needs no quoting and cannot mix with the text of
// the parse command.
void parseInEngine(const Engine& engine, const std::string& script) {
  static const std::string kParse =
      "$errors=$null; "
      "[void][Management.Automation.Language.Parser]::ParseInput($env:BMP_SIM_PARSE,"
      " [ref]$null, [ref]$errors); "
      "foreach($e in $errors){ [Console]::Error.WriteLine('sim: powershell: the engine cannot "
      "parse the script: line ' + $e.Extent.StartLineNumber + ': ' + $e.Message) }; "
      "exit $errors.Count";
  const int code = run(engine, {"-NoProfile", "-NonInteractive", "-Command", kParse},
                       engineEnvironment(engine, {"BMP_SIM_PARSE=" + script}), true);
  if (code != 0) os::exitNow(kFailureExit);
}

}  // namespace sim
