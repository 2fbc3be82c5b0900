// Stand-in for rundll32: accepts only "url.dll,FileProtocolHandler URL" and
// records the call, as the default browser would have been asked to open it.
#include "sim/state.h"

int simMain(const std::vector<std::string>& args) {
  const sim::State state = sim::State::fromEnv();
  if (args.size() != 2 || args[0] != "url.dll,FileProtocolHandler") {
    std::string all;
    for (const std::string& a : args) all += "[" + a + "]";
    sim::die("rundll32: unexpected arguments: " + all);
  }
  state.recordCall("rundll32", args);
  return 0;
}
