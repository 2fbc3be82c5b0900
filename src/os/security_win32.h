// The security of the machine's folder (os::DataFolder::Kind::kMachine) on
// Windows: the DACL it is made with and the test an existing one must pass.
// Included only by the Windows files of the OS layer and their tests.
#pragma once

// clang-format off
#include <windows.h>
// clang-format on

#include <string>

#include "base/result.h"

namespace os::win32 {

// Owner Administrators; SYSTEM and Administrators with full control, Users
// with read and list; nothing inherited from the parent (ProgramData lets
// every user add files and folders there).
inline constexpr wchar_t kMachineFolderSddl[] =
    L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)";

// A held file (os::DataFolder::hold): SYSTEM, Administrators and its owner
// alone may open it, nothing inherited. Whoever may read a file can open it
// shared with nobody and so keep every other holder out; in the machine's
// folder, where Users may read, a program of the user could otherwise keep
// the administrator copy from holding it.
inline constexpr wchar_t kHeldFileSddl[] = L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)";

// The held file in the machine's folder: owned by Administrators, whichever
// account's token made it, and open to SYSTEM and Administrators alone. No
// entry for OWNER RIGHTS: the owner's rights are Administrators' anyway, and
// an account that came to own the file would otherwise get full control.
inline constexpr wchar_t kMachineHeldFileSddl[] = L"O:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)";

// Every other file made in the machine's folder: owned by Administrators;
// no DACL of its own, so it takes the folder's inheritable entries.
inline constexpr wchar_t kMachineFileSddl[] = L"O:BA";

// Whether a folder with the security descriptor `sd` keeps out everybody but
// administrators: its owner is Administrators or SYSTEM, and no entry of its
// DACL (also no inherit-only one, which would apply to its files) allows
// anyone else to write, delete, or change rights or owner. A missing DACL
// allows everybody. An error names `shown` and says which rule failed.
Status machineFolderSecurity(PSECURITY_DESCRIPTOR sd, const std::string& shown);

// Whether a folder with the security descriptor `sd` lets anyone but
// SYSTEM, Administrators and TrustedInstaller put a program into it or make
// it another folder: an owner other than these three (an owner may always
// change the DACL), a missing DACL, or an allowing entry of the DACL for
// anyone else with a right to add files or folders, delete what it holds,
// delete or rename it, or change its rights or owner. Inherit-only entries
// count too (they are the rights on its files), except those for CREATOR
// OWNER and CREATOR GROUP, which give rights only on what someone creates
// there. Denying entries are not weighed, and an allowing entry of a kind
// not read here counts as writable: in doubt, users may write.
bool usersMayWriteFolder(PSECURITY_DESCRIPTOR sd);

}  // namespace os::win32
