// Whether a program under the Windows folder belongs to Windows: only when
// standard users cannot write to its folder, nor to any folder above it up
// to the Windows folder. Windows lets them write to some of its own folders
// (Temp, Tasks, tracing and others), and a program placed there must not be
// hidden as Windows'.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace core {

// Where a program lies, as far as the Windows switch is concerned.
enum class ProgramPlace {
  elsewhere,     // not under the Windows folder
  windows,       // under it, in folders only administrators can write to
  userWritable,  // under it, but standard users can write to its folder or one above it
};

class FolderTrust {
 public:
  // True when standard users may write to `folder` (the folder alone), or
  // when that cannot be told. `folder` is lower-cased, without a trailing
  // backslash.
  using UsersMayWrite = std::function<bool(const std::string& folder)>;

  // At most this many folders are remembered; beyond them each is asked
  // again whenever it comes up.
  static constexpr size_t kMaxFolders = 4096;

  explicit FolderTrust(UsersMayWrite usersMayWrite);

  // The place of the program whose lower-cased path is `lowerPath`, under
  // `windowsDir` (lower-cased, one trailing backslash). Each folder is asked
  // once per run; a path with a "." or ".." folder, or an empty one, counts
  // as userWritable without asking. Safe to call from any thread.
  ProgramPlace placeOf(std::string_view lowerPath, std::string_view windowsDir);

 private:
  bool usersMayWrite(const std::string& folder);

  const UsersMayWrite ask_;
  std::mutex mu_;
  std::unordered_map<std::string, bool> answers_;  // by folder
};

}  // namespace core
