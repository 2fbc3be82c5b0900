#include "core/history_files.h"

Result<os::DataFolder*> FolderStoreFiles::folder() {
  std::lock_guard<std::mutex> lock(mu_);
  if (!folder_) {
    auto opened = os::DataFolder::open(folderPath_);
    if (!opened.ok()) return opened.error();
    folder_ = std::move(opened.value());
  }
  return folder_.get();
}

Result<std::optional<std::string>> FolderStoreFiles::read(std::string_view name,
                                                          size_t maxBytes) {
  auto dir = folder();
  if (!dir.ok()) return dir.error();
  return dir.value()->read(std::string(name), maxBytes);
}

Status FolderStoreFiles::replace(std::string_view name, std::string_view bytes) {
  auto dir = folder();
  if (!dir.ok()) return dir.error();
  return dir.value()->replace(std::string(name), bytes);
}

Status FolderStoreFiles::rename(std::string_view from, std::string_view to) {
  auto dir = folder();
  if (!dir.ok()) return dir.error();
  return dir.value()->rename(std::string(from), std::string(to));
}
