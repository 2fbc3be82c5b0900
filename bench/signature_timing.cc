// Time of one signature check per file: each file named on the command line
// is checked 21 times, and the median and the first check are printed in
// milliseconds. Built for Windows (signature_timing.exe) and run under Wine
// or on Windows: the figures of docs/performance.md.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "os/files.h"
#include "os/process.h"
#include "os/signature.h"

int main(int argc, char** argv) {
  os::initProcess();
  const std::vector<std::string> args = os::commandLine(argc, argv);
  for (size_t i = 1; i < args.size(); ++i) {
    std::vector<double> ms;
    os::Signature s;
    for (int round = 0; round < 21; ++round) {
      const auto start = std::chrono::steady_clock::now();
      s = os::checkSignature(args[i]);
      ms.push_back(
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
              .count());
    }
    const double first = ms.front();
    std::sort(ms.begin(), ms.end());
    char line[512];
    std::snprintf(line, sizeof line, "%-9s first %7.2f ms  median %7.2f ms  %lld bytes  %s\n",
                  std::string(os::signatureKindName(s.kind)).c_str(), first, ms[ms.size() / 2],
                  static_cast<long long>(os::fileSize(args[i])), args[i].c_str());
    os::writeStdout(line);
  }
}
