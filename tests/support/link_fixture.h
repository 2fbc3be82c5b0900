// Links for the tests of the data folder and the log: a folder "outside"
// with the files that a planted link would aim the program's writes at, and
// links into it. Where the test program can make symbolic links it makes
// this layout itself; a Windows program under Wine cannot (Wine has no
// symbolic links of its own), so there the test runner makes the same layout
// on the host side and names its folder in BMP_HOST_LINKS
// (scripts/run-tests.sh). Wine then sees the links as plain names that lead
// elsewhere, which is what the final-path check is for.
//
//   outside/secret.txt                                "geheim\n"
//   outside/log.txt                                   300000 bytes 'x'
//   folder-link -> outside
//   files/log.txt -> ../outside/secret.txt
//   files/verlauf.json -> ../outside/secret.txt
//   appdata/Brandmauer-Posten -> ../outside
//   appdata2/Brandmauer-Posten/log.txt -> ../../outside/secret.txt
#pragma once

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "os/crypto.h"
#include "os/process.h"

namespace link_fixture {

namespace fs = std::filesystem;

inline const std::string kSecret = "geheim\n";
inline const size_t kOversized = 300000;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline bool make(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root / "outside");
  std::ofstream(root / "outside" / "secret.txt", std::ios::binary) << kSecret;
  std::ofstream(root / "outside" / "log.txt", std::ios::binary) << std::string(kOversized, 'x');
  fs::create_directories(root / "files");
  fs::create_directories(root / "appdata");
  fs::create_directories(root / "appdata2" / "Brandmauer-Posten");
  fs::create_directory_symlink("outside", root / "folder-link", ec);
  if (ec || !fs::is_symlink(fs::symlink_status(root / "folder-link"))) return false;
  fs::create_symlink("../outside/secret.txt", root / "files" / "log.txt", ec);
  fs::create_symlink("../outside/secret.txt", root / "files" / "verlauf.json", ec);
  fs::create_directory_symlink("../outside", root / "appdata" / "Brandmauer-Posten", ec);
  fs::create_symlink("../../outside/secret.txt",
                     root / "appdata2" / "Brandmauer-Posten" / "log.txt", ec);
  return !ec;
}

// The layout, made once per test program; std::nullopt where no symbolic
// links can be had.
inline const std::optional<fs::path>& root() {
  // Removes the layout that this program made when the program ends.
  struct Made {
    std::optional<fs::path> root;
    bool own = false;
    ~Made() {
      std::error_code ec;
      if (own) fs::remove_all(*root, ec);
    }
  };
  static const Made made = [] {
    const std::string host = os::getEnv("BMP_HOST_LINKS");
    if (!host.empty()) return Made{fs::path(host), false};
    uint64_t unique = 0;
    (void)os::randomBytes(reinterpret_cast<uint8_t*>(&unique), sizeof unique);
    fs::path dir = fs::temp_directory_path() / ("bmp-links-" + std::to_string(unique));
    if (make(dir)) return Made{dir, true};
    std::error_code ec;
    fs::remove_all(dir, ec);
    return Made{};
  }();
  return made.root;
}

// Whether the files a link could aim at are as the layout made them.
inline bool outsideUntouched(const fs::path& root) {
  return slurp(root / "outside" / "secret.txt") == kSecret &&
         fs::exists(root / "outside" / "log.txt") &&
         fs::file_size(root / "outside" / "log.txt") == kOversized;
}

}  // namespace link_fixture
