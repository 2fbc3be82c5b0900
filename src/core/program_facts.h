// The facts of this run that the program list and the block policy look at.
// main reads them from the system once, at start-up; the core never asks
// for them itself.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/folder_trust.h"

namespace core {

struct ProgramFacts {
  std::string windowsDir;  // windowsDir() of SystemRoot
  std::string ownPath;     // this program's executable; empty when unknown
  // The folders where Windows keeps the programs of its services, each as
  // lowerFolder() writes it: the system folder and, on 64-bit Windows, the
  // one of its 32-bit programs. A file named like a Windows service is
  // protected only directly in one of them.
  std::vector<std::string> systemFolders{};
  // Which folders under windowsDir standard users can write to; without it,
  // none (for the tests that do not look at folders).
  std::shared_ptr<FolderTrust> folderTrust{};
};

// A folder as ProgramFacts keeps it: lower-cased, with exactly one trailing
// backslash, so that a path lies directly in it when the path lower-cased
// begins with it and holds no separator after it. Empty when `folder` is.
std::string lowerFolder(std::string_view folder);

}  // namespace core
