// The history's files in the data folder, through the folder's guarded file
// access (os::DataFolder): no reparse point followed, no hard-linked file
// written, a replaced file on disk before it takes its name.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "core/history.h"
#include "os/os.h"

class FolderStoreFiles : public StoreFiles {
 public:
  explicit FolderStoreFiles(std::string folder) : folderPath_(std::move(folder)) {}
  Result<std::optional<std::string>> read(std::string_view name, size_t maxBytes) override;
  Status replace(std::string_view name, std::string_view bytes) override;
  Status rename(std::string_view from, std::string_view to) override;

 private:
  // The folder, opened on first use and held open from then on; a failed
  // open is tried again by the next call.
  Result<os::DataFolder*> folder();

  const std::string folderPath_;
  std::mutex mu_;
  std::unique_ptr<os::DataFolder> folder_;  // guarded by mu_
};
