#include "core/log.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include "os/data_folder.h"
#include "os/files.h"
#include "os/process.h"
#include "os/trusted_folders.h"

namespace core {

namespace {

constexpr int64_t kMaxLogSize = 262144;

std::mutex logMu;
std::unique_ptr<os::DataFolder> logFolder;  // held open with the log
std::unique_ptr<os::AppendFile> logFile;    // null: entries go to standard error

}  // namespace

std::string dataFolder() {
  std::string base = os::localAppDataFolder();
  if (base.empty()) base = os::tempDir();
  return os::joinPath(base, "Brandmauer-Posten");
}

void initLog() { initLog(dataFolder()); }

void initLog(const std::string& path) {
  {
    // A log opened before is let go first: Windows keeps an open file.
    std::lock_guard<std::mutex> lock(logMu);
    logFile.reset();
    logFolder.reset();
  }
  // The administrator copy writes here too, into a folder that every program
  // of the user can change: a folder or a log.txt that is a link is refused
  // like an unwritable one, and an oversized log is cut, never deleted by name.
  auto folder = os::DataFolder::open(path);
  Result<std::unique_ptr<os::AppendFile>> file =
      folder.ok() ? folder.value()->openAppend("log.txt", kMaxLogSize) : folder.error();
  std::lock_guard<std::mutex> lock(logMu);
  if (file.ok()) {
    logFolder = std::move(folder.value());
    logFile = std::move(file.value());
  }
}

std::string logPrefix() {
  os::LocalTime t = os::localNow();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d/%02d/%02d %02d:%02d:%02d ", t.year, t.month, t.day, t.hour,
                t.minute, t.second);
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

}  // namespace core
