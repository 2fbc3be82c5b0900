// The folders and rights that the administrator copy takes from the system.
// trusted_folders_win32.cc and trusted_folders_posix.cc.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"

namespace os {

// Everything here comes from the system, never from a variable or folder that
// the user's own programs can change (the Linux build reads the simulated
// machine's variables instead).

// The system folder: Windows GetSystemDirectoryW; elsewhere
// $SystemRoot/System32 (C:\Windows when SystemRoot is empty), made absolute
// against the current folder.
Result<std::string> systemFolder();

// The folders where Windows keeps its own programs, as Windows writes
// paths: the system folder (GetSystemDirectoryW) and, on 64-bit Windows, the
// folder of its 32-bit programs (GetSystemWow64DirectoryW), which 32-bit
// processes run from. Elsewhere the text $SystemRoot\System32 and
// $SystemRoot\SysWOW64 (C:\Windows when SystemRoot is empty), as the
// simulated machine's paths are written. Missing ones are left out.
std::vector<std::string> systemProgramFolders();

// The machine's program folders, 32-bit first: Windows the known folders
// ProgramFilesX86 and ProgramFiles; elsewhere the variables
// ProgramFiles(x86) and ProgramFiles. Missing ones are left out.
std::vector<std::string> programFilesFolders();

// The user's local application data folder, where the data folder lies.
// Windows: in a process with an elevated token the known folder
// LocalAppData of that token at its default place under the profile
// (SHGetKnownFolderPath with KF_FLAG_DEFAULT_PATH), never the variable nor a
// redirect under User Shell Folders, both of which the user's programs can
// set; otherwise the variable LocalAppData.
// Elsewhere the variable LocalAppData. Empty when unknown.
std::string localAppDataFolder();

// The machine's folder for data of all users, which only administrators can
// write to as a whole: Windows the known folder ProgramData, never the
// variable; elsewhere the variable ProgramData. An error when unknown.
Result<std::string> programDataFolder();

// Whether the process runs with administrator rights that the signed-in
// user's other programs lack: Windows an elevated token. Elsewhere the
// simulated machine's elevated copy, which its relay starts with
// BMP_SIM_ELEVATED=1.
bool runsElevated();

}  // namespace os
