#include "windows/elevation.h"

#include "os/process.h"
#include "text/unicode.h"
#include "windows/powershell.h"
#include "windows/scripts.h"
#include "windows/text.h"

namespace windows {

bool adminAnswer(std::string_view output) {
  // With the byte-order mark left in, an administrator would be taken for a
  // plain user.
  return text::equalFold(trimSpace(withoutByteOrderMark(output)), "true");
}

bool isAdmin(std::chrono::milliseconds limit) {
  auto out = psRun(kAdminScript, limit);
  return out.ok() && adminAnswer(out.value());
}

Status relaunchElevated(std::chrono::milliseconds limit) {
  auto exe = os::executablePath();
  if (!exe.ok()) return exe.error();
  return relaunchProgram(exe.value(), limit);
}

Status relaunchProgram(const std::string& exePath, std::chrono::milliseconds limit) {
  auto out = psRun(relaunchScript(exePath), limit);
  if (!out.ok()) return out.error();
  return {};
}

}  // namespace windows
