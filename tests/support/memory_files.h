// The history's files in memory, for tests, fuzz targets and benchmarks: the
// store reads, replaces and renames them as it would in its folder.
#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/history_files.h"

class MemoryFiles : public core::StoreFiles {
 public:
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> files;

  Result<std::optional<std::string>> read(std::string_view name, size_t maxBytes) override {
    std::lock_guard<std::mutex> l(mu);
    auto it = files.find(name);
    if (it == files.end()) return std::optional<std::string>();
    // As the folder's files do: of a file too long, one byte more than asked for.
    return std::optional<std::string>(it->second.substr(0, maxBytes + 1));
  }
  Status replace(std::string_view name, std::string_view bytes) override {
    std::lock_guard<std::mutex> l(mu);
    files[std::string(name)] = std::string(bytes);
    return {};
  }
  Status rename(std::string_view from, std::string_view to) override {
    std::lock_guard<std::mutex> l(mu);
    auto it = files.find(from);
    if (it == files.end()) return fail("nicht gefunden");
    std::string moved = std::move(it->second);
    files.erase(it);
    files[std::string(to)] = std::move(moved);
    return {};
  }
  // The bytes of file `name`, empty when there is none.
  std::string text(std::string_view name) {
    std::lock_guard<std::mutex> l(mu);
    auto it = files.find(name);
    return it == files.end() ? std::string() : it->second;
  }
};
