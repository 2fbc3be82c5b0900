// Where the history lives: "Brandmauer-Posten" in the machine's ProgramData
// folder, which only administrators can write. The user's own data folder
// will not do: every program of the user could forge the history there and
// steer the administrator copy with it (which paths may be blocked, what
// counts as new). The folder is reached through os::DataFolder: no reparse
// point followed, no hard-linked file written, a replaced file on disk
// before it takes its name.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/history.h"
#include "os/data_folder.h"

namespace core {

inline constexpr std::string_view kHistoryFolderName = "Brandmauer-Posten";

// The history's files in an opened folder.
class FolderStoreFiles : public StoreFiles {
 public:
  explicit FolderStoreFiles(std::unique_ptr<os::DataFolder> folder) : folder_(std::move(folder)) {}
  Result<std::optional<std::string>> read(std::string_view name, size_t maxBytes) override;
  Status replace(std::string_view name, std::string_view bytes) override;
  Status rename(std::string_view from, std::string_view to) override;

 private:
  const std::unique_ptr<os::DataFolder> folder_;
};

// Files that hold nothing and keep nothing: the history of a run whose
// folder cannot be used lives in memory only.
class NoStoreFiles : public StoreFiles {
 public:
  Result<std::optional<std::string>> read(std::string_view, size_t) override {
    return std::optional<std::string>();
  }
  Status replace(std::string_view, std::string_view) override { return {}; }
  Status rename(std::string_view, std::string_view) override { return {}; }
};

// The history's files for this copy, and whether it writes them.
struct HistoryFiles {
  std::unique_ptr<StoreFiles> files;
  bool writes = false;
  // Kept while the copy writes: no other copy writes meanwhile.
  std::unique_ptr<os::DataFolder::Hold> writing;
};

// The administrator copy (`writer`) creates the folder when it is missing
// and uses it only when nobody but administrators can write there; a folder
// that someone else made first is set aside (os::DataFolder::setAsideForeign,
// one log entry) and made anew. The other copy only reads it. Of two administrator copies at once,
// the first one writes and the second only reads, so neither writes over what the other saw. When
// the folder cannot be used, `log` gets one entry that says why and the files are NoStoreFiles; a
// reading copy that finds no folder logs nothing.
HistoryFiles openHistoryFiles(bool writer, const std::function<void(std::string_view)>& log);

// The file that a writing copy holds (os::DataFolder::hold) while it runs.
inline constexpr std::string_view kHistoryWriterFile = "verlauf.lock";

}  // namespace core
