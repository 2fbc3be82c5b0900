#include "core/folder_trust.h"

#include <utility>

namespace core {

FolderTrust::FolderTrust(UsersMayWrite usersMayWrite) : ask_(std::move(usersMayWrite)) {}

bool FolderTrust::usersMayWrite(const std::string& folder) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    const auto it = answers_.find(folder);
    if (it != answers_.end()) return it->second;
  }
  // Asked without the lock: the system may take its time. Two scans that
  // ask at once both ask; they get the same answer.
  const bool answer = ask_(folder);
  std::lock_guard<std::mutex> lock(mu_);
  if (answers_.size() < kMaxFolders) answers_.emplace(folder, answer);
  return answer;
}

ProgramPlace FolderTrust::placeOf(std::string_view lowerPath, std::string_view windowsDir) {
  if (windowsDir.empty() || !lowerPath.starts_with(windowsDir)) return ProgramPlace::elsewhere;
  // The Windows folder itself, then each folder below it down to the
  // program's own; the file's name after the last separator is no folder.
  std::string folder(windowsDir.substr(0, windowsDir.size() - 1));
  if (usersMayWrite(folder)) return ProgramPlace::userWritable;
  size_t start = windowsDir.size();
  for (;;) {
    const size_t cut = lowerPath.find_first_of("\\/", start);
    if (cut == std::string_view::npos) return ProgramPlace::windows;
    const std::string_view name = lowerPath.substr(start, cut - start);
    if (name.empty() || name == "." || name == "..") return ProgramPlace::userWritable;
    folder += '\\';
    folder += name;
    if (usersMayWrite(folder)) return ProgramPlace::userWritable;
    start = cut + 1;
  }
}

}  // namespace core
