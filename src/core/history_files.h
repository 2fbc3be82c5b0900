// The history's files in the data folder, over the file functions the
// program has today.
#pragma once

#include <string>

#include "core/history.h"

// StoreFiles on the plain paths of `folder`. The write goes to a temporary
// file beside the target, which then replaces it in one rename. This adapter
// does not yet refuse a reparse point or a hard-linked file; it is the one
// place to switch to the data folder's guarded file access.
class FolderStoreFiles : public StoreFiles {
 public:
  explicit FolderStoreFiles(std::string folder) : folder_(std::move(folder)) {}
  Result<std::optional<std::string>> read(std::string_view name, size_t maxBytes) override;
  Status replace(std::string_view name, std::string_view bytes) override;
  Status rename(std::string_view from, std::string_view to) override;

 private:
  std::string path(std::string_view name) const;
  std::string folder_;
};
