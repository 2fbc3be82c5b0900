// A data folder of the test's own: LocalAppData points at a fresh temporary
// folder while the object lives; afterwards the variable is restored, the
// log reopened beside the old data folder, and the folder removed.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/log.h"
#include "os/files.h"
#include "os/process.h"

class TempDataFolder {
 public:
  TempDataFolder()
      : root_(std::filesystem::temp_directory_path() /
              ("bmp-data-" + std::to_string(std::rand()) + "-" +
               std::to_string(os::localNow().second))),
        saved_(os::getEnv("LocalAppData")) {
    std::filesystem::create_directories(root_);
    os::setEnv("LocalAppData", root_.string());
  }
  ~TempDataFolder() {
    os::setEnv("LocalAppData", saved_);
    openLog();  // lets go of a log file in this folder
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempDataFolder(const TempDataFolder&) = delete;
  TempDataFolder& operator=(const TempDataFolder&) = delete;

  // Opens the log in the data folder under the folder that LocalAppData
  // names. The program's own initLog() does that only without administrator
  // rights: an elevated process (every one under Wine) takes the known folder.
  static void openLog() {
    const std::string base = os::getEnv("LocalAppData");
    core::initLog(base.empty() ? core::dataFolder() : os::joinPath(base, "Brandmauer-Posten"));
  }

  // What LocalAppData names while the object lives.
  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path logPath() const { return root_ / "Brandmauer-Posten" / "log.txt"; }
  // The whole log file; empty when there is none.
  std::string logText() const {
    std::ifstream in(logPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

 private:
  std::filesystem::path root_;
  std::string saved_;
};
