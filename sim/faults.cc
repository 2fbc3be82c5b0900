#include "sim/faults.h"

#include <algorithm>
#include <thread>

#include "os/process.h"

namespace sim {

void delay(const State& state, std::string_view op, const Fault& fault) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + std::chrono::milliseconds(fault.delayMs);
  while (Clock::now() < end) {
    state.beat(op);
    // The last sleep is cut to the time left: a delay of 120 ms sleeps about 50, 50 and 20.
    std::this_thread::sleep_for(
        std::min<Clock::duration>(std::chrono::milliseconds(50), end - Clock::now()));
  }
}

std::string clixml(const std::vector<std::string>& errors) {
  std::string out =
      "#< CLIXML\r\n<Objs Version=\"1.1.0.1\" "
      "xmlns=\"http://schemas.microsoft.com/powershell/2004/04\">";
  for (const std::string& e : errors) {
    out += "<S S=\"Error\">";
    for (char c : e) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '\r':
          out += "_x000D_";
          break;
        case '\n':
          out += "_x000A_";
          break;
        default:
          out += c;
      }
    }
    out += "_x000D__x000A_</S>";
  }
  return out + "</Objs>";
}

int answer(const Fault& fault, std::string_view out, int code) {
  std::string text = fault.bom ? "\xEF\xBB\xBF" : "";
  // A replacement that is present but empty still counts, so a fault can silence the output; only
  // an absent one lets `out` through.
  text += fault.stdoutText ? std::string_view(*fault.stdoutText) : out;
  if (fault.stderrFirst && !fault.stderrText.empty()) os::writeStderr(fault.stderrText);
  os::writeStdout(text);
  if (!fault.stderrFirst && !fault.stderrText.empty()) os::writeStderr(fault.stderrText);
  if (!fault.clixml.empty()) os::writeStderr(clixml(fault.clixml));
  return fault.exitCode ? int(*fault.exitCode) : code;
}

}  // namespace sim
