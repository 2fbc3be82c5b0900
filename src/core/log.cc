#include "core/log.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "os/os.h"

namespace {

constexpr int64_t kMaxLogSize = 262144;

std::mutex logMu;
std::unique_ptr<os::AppendFile> logFile;  // null: entries go to standard error

}  // namespace

std::string dataFolder() {
  std::string base = os::getEnv("LocalAppData");
  if (base.empty()) base = os::tempDir();
  return os::joinPath(base, "Brandmauer-Posten");
}

void initLog() {
  const std::string folder = dataFolder();
  (void)os::makeDirs(folder);
  const std::string path = os::joinPath(folder, "log.txt");
  {
    // A log opened before is let go first: Windows keeps an open file.
    std::lock_guard<std::mutex> lock(logMu);
    logFile.reset();
  }
  if (os::fileSize(path) > kMaxLogSize) (void)os::removeFile(path);
  auto file = os::AppendFile::open(path);
  std::lock_guard<std::mutex> lock(logMu);
  logFile = file.ok() ? std::move(file.value()) : nullptr;
}

std::string logPrefix() {
  os::LocalTime t = os::localNow();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day,
                t.hour, t.minute, t.second);
  return buf;
}

void logEntry(std::string_view message) {
  std::string entry = logPrefix();
  entry += message;
  if (entry.back() != '\n') entry += '\n';
  std::lock_guard<std::mutex> lock(logMu);
  if (logFile) {
    logFile->write(entry);
  } else {
    os::writeStderr(entry);
  }
}

void quit(int code, const std::string& reason) {
  // Held until the process is gone: a second caller waits here for the end.
  static std::mutex quitMu;
  quitMu.lock();
  logEntry("Programm endet (" + std::to_string(code) + "): " + reason);
  os::exitNow(code);
}
