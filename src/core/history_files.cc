/*
 * Opens the folder that keeps the history and decides whether this copy writes there.
 * openHistoryFiles opens the path, gives a writer a second try after moving a foreign folder
 * aside, then takes the writer's hold; whichever step fails, the caller still gets a StoreFiles
 * object to work with. Afterwards FolderStoreFiles passes each read, replace and rename on to the
 * opened folder.
 */
#include "core/history_files.h"

#include "os/data_folder.h"
#include "os/files.h"
#include "os/trusted_folders.h"

namespace core {

Result<std::optional<std::string>> FolderStoreFiles::read(std::string_view name, size_t maxBytes) {
  return folder_->read(std::string(name), maxBytes);
}

Status FolderStoreFiles::replace(std::string_view name, std::string_view bytes) {
  return folder_->replace(std::string(name), bytes);
}

Status FolderStoreFiles::rename(std::string_view from, std::string_view to) {
  return folder_->rename(std::string(from), std::string(to));
}

HistoryFiles openHistoryFiles(bool writer, const std::function<void(std::string_view)>& log) {
  const std::string inMemory = "; der Verlauf bleibt in diesem Lauf nur im Speicher";
  // The writer keeps its history in memory, the other copy has nothing to show.
  const auto inMemoryOnly = [writer] {
    // A writer keeps `writes` true here although nothing reaches the disk: NoStoreFiles reports
    // success for each call, so the store runs as usual.
    return HistoryFiles{
        .files = std::make_unique<NoStoreFiles>(), .writes = writer, .writing = nullptr};
  };
  auto base = os::programDataFolder();
  if (!base.ok()) {
    log("Verlaufsordner unbekannt (" + base.message() + ")" + inMemory);
    return inMemoryOnly();
  }
  const std::string path = os::joinPath(base.value(), std::string(kHistoryFolderName));
  const auto kind = writer ? os::DataFolder::Kind::kMachine : os::DataFolder::Kind::kMachineRead;
  auto folder = os::DataFolder::open(path, kind);
  if (!folder.ok() && writer) {
    // Someone else made the folder first (another owner, or others may
    // write there): it goes aside, whole, and the folder is made anew.
    auto aside = os::DataFolder::setAsideForeign(path);
    // When the move fails, `folder` still holds the error of the first open, and the entry below
    // reports that one.
    if (aside.ok()) {
      log("Verlaufsordner von anderen angelegt (" + folder.message() + "): verschoben nach " +
          aside.value() + ", neu angelegt");
      folder = os::DataFolder::open(path, kind);
    }
  }
  if (!folder.ok()) {
    if (writer || os::fileExists(path)) {
      log("Verlaufsordner nicht verwendet (" + folder.message() + ")" + inMemory);
    }
    return inMemoryOnly();
  }
  HistoryFiles out;
  if (writer) {
    auto held = folder.value()->hold(std::string(kHistoryWriterFile));
    if (held.ok()) {
      out.writing = std::move(held.value());
      out.writes = true;
    } else {
      log("Verlauf wird nur gelesen: eine andere Kopie schreibt ihn (" + held.message() + ")");
    }
  }
  // Moved only now, because hold() above still needs the folder.
  out.files = std::make_unique<FolderStoreFiles>(std::move(folder.value()));
  return out;
}

}  // namespace core
