// The operating system as the program sees it. Everything here is UTF-8 text;
// the Win32 files convert to and from UTF-16 at the border. Each part below
// is one idea, written once per system in a file of its own (process_posix.cc
// and process_win32.cc, ...), and the build chooses the system's set; the
// rest of the program never includes a system header.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace os {

// ---- the process (process_*.cc) -----------------------------------------

// Called first thing in main: standard streams in binary mode, sockets ready.
void initProcess();

// Sets SystemRoot and windir of the process, and so of every child it
// starts, to the Windows folder that the system reports
// (GetSystemWindowsDirectoryW). The user's own variables of these names
// reach an elevated process, and the system builds paths of its own DLLs
// from them. Called in main before initProcess, before any socket. Does
// nothing where there is no such system: the Linux build takes the
// simulated machine's SystemRoot as it is.
void takeSystemVariablesFromSystem();

// The files of every module (DLL, shared library, the executable) mapped
// into this process, as the system shows them; the simulator's stand-ins
// record them.
std::vector<std::string> loadedModules();

// Ends the process at once with `code`: no destructors, no flushing of C
// streams, running threads and child processes left as they are.
[[noreturn]] void exitNow(int code);

// Writes to standard output / error unbuffered. A missing or closed stream
// (a windowed program has none) makes the write fail quietly.
void writeStdout(std::string_view bytes);
void writeStderr(std::string_view bytes);

// The command-line arguments as UTF-8, the program's own path first. On
// Windows they are read from the wide command line, not from argv.
std::vector<std::string> commandLine(int argc, char** argv);

// Hands memory that the allocator keeps free back to the system, where it
// can; called when the program falls idle.
void releaseFreeMemory();

// A readable stack trace of the calling thread, ending with a line feed.
std::string stackTrace();

// ---- environment (process_*.cc) -----------------------------------------

// The variable's value, empty when unset. Names are case-insensitive on
// Windows, as the system has them.
std::string getEnv(const std::string& name);
void setEnv(const std::string& name, const std::string& value);

// Every variable of the process's environment, in the system's order.
std::vector<std::pair<std::string, std::string>> environment();

// The full path of the running executable.
Result<std::string> executablePath();

// ---- the local time (process_*.cc) --------------------------------------

struct LocalTime {
  int year, month, day, hour, minute, second;
};
LocalTime localNow();

// ---- paths and files (files_*.cc) ---------------------------------------

// '\\' on Windows, '/' elsewhere.
char pathSeparator();

// Joins two path pieces with exactly one separator between them. On Windows
// both '\\' and '/' count as separators and the result uses '\\'.
std::string joinPath(const std::string& a, const std::string& b);

// The system's temporary folder, without a trailing separator.
std::string tempDir();

bool fileExists(const std::string& path);

// Size in bytes, or -1 when the file cannot be looked at.
int64_t fileSize(const std::string& path);

Status removeFile(const std::string& path);

// Creates the folder and its missing parents (permission bits 0700 where the
// system has them). An existing folder is success.
Status makeDirs(const std::string& path);

// A file opened for appending (created with permission bits 0600), shared so
// that another process may append to it at the same time. Each write is one
// system call, so entries from several threads never interleave.
class AppendFile {
 public:
  static Result<std::unique_ptr<AppendFile>> open(const std::string& path);
  virtual ~AppendFile() = default;
  virtual bool write(std::string_view bytes) = 0;
};

// ---- randomness and hashing (crypto_*.cc) -------------------------------

// Fills `out` from the system's cryptographic random source.
Status randomBytes(uint8_t* out, size_t size);

std::array<uint8_t, 20> sha1(std::string_view data);

// ---- name lookup (name_lookup_*.cc) -------------------------------------

// Reverse DNS for a numeric address (IPv4 or IPv6, zone allowed): the host
// names the system resolver reports, a name required. Blocks as long as the
// resolver takes.
Result<std::vector<std::string>> reverseLookup(const std::string& address);

// ---- child processes (child_*.cc) ---------------------------------------

// A read end of a pipe from a child. read() blocks and returns the next
// bytes, or an empty text at the end of the stream.
class Pipe {
 public:
  virtual ~Pipe() = default;
  virtual std::string read() = 0;
};

struct SpawnOptions {
  // Windows: SW_HIDE and CREATE_NO_WINDOW. Ignored elsewhere.
  bool hidden = false;
  // Capture standard output (and error) through pipes; otherwise the child's
  // streams go to the null device. With mergeOutput both streams share the
  // standard-output pipe. Standard input is always the null device.
  bool captureOutput = false;
  bool mergeOutput = false;
  // Start the child in a session of its own, apart from our console/group.
  bool detach = false;
  // The child works in our current folder instead of the system folder. For
  // test tools, which start a program where they are; the program's own
  // children always work in the system folder.
  bool inheritFolder = false;
  // Variables set in the child's environment, replacing inherited ones of
  // the same name.
  std::vector<std::pair<std::string, std::string>> environment;
};

// How a child ended: exited with a code, or ended without an exit state
// (killed by a signal, or the wait itself failed) with a text saying why.
struct ExitState {
  bool exited = false;
  int64_t code = -1;    // the exit code (Windows: the unsigned 32-bit value)
  std::string failure;  // when !exited
};

// A started child. Only the handles it was given are inherited: concurrent
// starts from several threads never leak pipes into each other's children.
// Every child works in the system folder (unless inheritFolder says
// otherwise) and gets our environment without the variables that load code
// into it (see childEnvironment).
class Process {
 public:
  // Starts `program` (a full path) with `args`. The start failure's text is
  // the system's; a program or argument holding NUL is refused unstarted.
  static Result<std::unique_ptr<Process>> start(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const SpawnOptions& options);
  virtual ~Process() = default;  // closes handles; the child runs on

  // The pipe ends, once each; null when output is not captured (or, for
  // takeStderr, when it is merged).
  virtual std::unique_ptr<Pipe> takeStdout() = 0;
  virtual std::unique_ptr<Pipe> takeStderr() = 0;

  virtual ExitState wait() = 0;
  virtual void kill() = 0;  // failures ignored
  virtual int64_t pid() const = 0;
};

// Starts `program` with the rights of the desktop shell's process: the
// signed-in user without administrator rights, in the system folder, with
// the environment of that user's profile. Of `options` only `hidden` counts;
// output is never captured. An error where there is no desktop shell or its
// rights cannot be taken; always an error where the system has none.
Result<std::unique_ptr<Process>> startAsDesktopUser(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    const SpawnOptions& options);

// The rest of this part is the same on every system (os_common.cc).

// Windows command-line quoting of one argument: quoted when it holds a blank
// or a tab or is empty; backslashes doubled before a quote and before the
// closing quote. Exposed for tests; the Win32 start uses it.
std::string quoteArgument(const std::string& arg);

// Whether a variable makes a .NET or other runtime load code into the child:
// COR_ENABLE_PROFILING, COR_PROFILER*, APPDOMAIN_MANAGER_*, COMPlus_*,
// DOTNET_* and CORECLR_*, in any letter case.
bool loadsCode(std::string_view name);

// Whether `program` or one of `args` holds a NUL, which no command line can
// carry: such a start is refused.
bool holdsNul(const std::string& program, const std::vector<std::string>& args);

// `current` without the variables that load code, with `set` replacing
// variables of the same name (compared without regard to ASCII case) or
// added at the end.
std::vector<std::pair<std::string, std::string>> childEnvironment(
    const std::vector<std::pair<std::string, std::string>>& current,
    const std::vector<std::pair<std::string, std::string>>& set);

// ---- what the administrator copy trusts (trusted_folders_*.cc) ----------
// Everything here comes from the system, never from a variable or folder that
// the user's own programs can change (the Linux build reads the simulated
// machine's variables instead).

// The system folder: Windows GetSystemDirectoryW; elsewhere
// $SystemRoot/System32 (C:\Windows when SystemRoot is empty), made absolute
// against the current folder.
Result<std::string> systemFolder();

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
// user's other programs lack: Windows an elevated token. False elsewhere.
bool runsElevated();

// ---- the data folder (data_folder_*.cc) ---------------------------------
//
// The data folder lies in the user's own profile, where every program of the
// user can write, and the administrator copy writes into it too. Such a
// program may replace the folder with a junction or a symbolic link, or plant
// a link under a file's name, to turn those writes onto any other file of
// the machine. A DataFolder is the one way into that folder, and it holds to
// these rules for the folder and for every file in it:
//
//  - No reparse point (junction, symbolic link) is followed: not at the
//    folder's own name, not at a file's name.
//  - What is opened must be what the name says: the folder a real folder
//    whose final path is its parent's final path and its name, a file a
//    plain file whose final path is the folder's final path and its name.
//  - A file with more than one name (a hard link) is refused: its content
//    may belong to another file elsewhere.
//  - Nothing is deleted or truncated by name; a file is cut through its own
//    opened handle.
//
// A file that breaks a rule is refused with an error naming it, and nothing
// is written to it. File names are bare names: no separator, no ':', not
// "." or "..". POSIX systems hold to the same rules with O_NOFOLLOW, fstat
// and files opened relative to the open folder.
//
// A folder of the machine (kMachine) holds what the administrator copy must
// be able to trust: only administrators may write there. It is created with
// a protected DACL, SYSTEM and Administrators with full control and Users
// with read access (POSIX: permission bits 0755), and an existing one is
// used only when its owner is Administrators or SYSTEM (POSIX: this process's
// user or root) and nobody else may write to it, nor to what it holds. The
// files made there are owned by Administrators (Windows), whoever's token
// made them.
class DataFolder {
 public:
  enum class Kind {
    kUser,         // the user's own: created with permission bits 0700
    kMachine,      // only administrators write: created and checked as above
    kMachineRead,  // a folder of the machine, only read: never created
  };

  // Creates the folder `path` when it is missing (not for kMachineRead),
  // never a parent: the parent must exist. Then opens it. The parent is
  // taken as it is; the folder itself must pass the rules above. It stays
  // open as long as the object lives; on Windows it can be neither renamed
  // nor deleted meanwhile.
  static Result<std::unique_ptr<DataFolder>> open(const std::string& path, Kind kind = Kind::kUser);

  // For a folder of the machine that someone else made first: moves what
  // stands at `path` aside when it fails the rules of kMachine (another
  // owner, a write grant to anyone but administrators, a link or a file at
  // that name), so that open() can make the folder anew. The move goes
  // through one handle, opened without following a reparse point, that was
  // checked before: Windows renames that handle (FileRenameInfo), POSIX
  // renames the name and makes sure it moved what was checked. The new name
  // is "<name>.fremd-<unique>" in the same parent; it is returned. An error,
  // and nothing moved, when nothing stands there, when it passes the rules,
  // or when the move fails.
  static Result<std::string> setAsideForeign(const std::string& path);

  virtual ~DataFolder() = default;

  // The path as given to open().
  virtual const std::string& path() const = 0;

  // Opens `name` for appending, created (permission bits 0600) when missing,
  // shared with other processes that append to it. A file larger than
  // `maxSize` bytes is first cut to nothing through the opened file.
  virtual Result<std::unique_ptr<AppendFile>> openAppend(const std::string& name,
                                                         int64_t maxSize) = 0;

  // The whole content of `name`; std::nullopt when no file of that name
  // exists. Of a file larger than `maxSize` bytes only the first
  // `maxSize` + 1 are read and returned, so the caller sees that it is too
  // large. An error means the file could not be read (held by another
  // process, an I/O fault, a rule broken): it says nothing of the content.
  virtual Result<std::optional<std::string>> read(const std::string& name, size_t maxSize) = 0;

  // Replaces `name` with `content` at once: the content goes into a new file
  // of its own in the folder, reaches the disk, and then takes the name in
  // one rename. A reader, or the next start after a crash, finds the old
  // content or the new one, never a mix. An existing `name` must pass the
  // rules; on failure it is left as it was and the new file is removed.
  virtual Status replace(const std::string& name, std::string_view content) = 0;

  // Renames the file `from` to `to` within the folder, replacing an existing
  // `to`. Both must pass the rules.
  virtual Status rename(const std::string& from, const std::string& to) = 0;

  // Holds the file `name`, created (permission bits 0600) when missing, as
  // long as the returned object lives. Meanwhile every other hold of it
  // fails, from this process or another: on Windows a handle shared with
  // nobody, elsewhere flock on a descriptor of its own. The hold ends with
  // the process at the latest.
  class Hold {
   public:
    virtual ~Hold() = default;
  };
  virtual Result<std::unique_ptr<Hold>> hold(const std::string& name) = 0;
};

// ---- asking the user (question_*.cc) ------------------------------------

// The user's answer to a question of askToProceed.
enum class Answer {
  proceed,     // the user pressed OK
  cancel,      // Cancel (the preselected button), Escape or the close box
  unanswered,  // nobody answered within the limit; the window was closed
};

// Asks `text` in a window of this process titled `title`, with the buttons
// OK and Cancel. Cancel is preselected, so Enter, Escape and the close box
// all mean no; the window stays above every other window. Blocks the calling
// thread until the user answers, or until `limit` has passed, when the
// window is closed. Windows: a system-modal message box of the calling
// thread; programs of the user with lesser rights can neither press its
// buttons nor send it keys. An error when no window can be shown (no
// desktop). Other systems ask the simulated machine ($BMP_SIM_STATE), which
// records the question in "questions.jsonl" and answers with OK unless its
// file "answer" says "cancel", "unanswered" or "no-desktop" (an error);
// without a simulated machine the answer is OK.
Result<Answer> askToProceed(const std::string& title, const std::string& text,
                            std::chrono::milliseconds limit);

// ---- the registry (registry_watch_*.cc) ---------------------------------

// Tells of changes below one key of the machine's registry
// (HKEY_LOCAL_MACHINE): of its values and of the keys beneath it, by anyone.
// Windows RegNotifyChangeKeyValue; other systems have no registry, and
// open() fails there.
class RegistryWatch {
 public:
  // Watches `path` below HKEY_LOCAL_MACHINE ("SYSTEM\\..."), which must
  // exist; changes count from this call on.
  static Result<std::unique_ptr<RegistryWatch>> open(const std::string& path);
  virtual ~RegistryWatch() = default;

  // Waits up to `limit` for a change since open() or since the last wait
  // that saw one: true for a change, false when the time passed first. An
  // error when the system no longer watches; the watch is spent then.
  virtual Result<bool> wait(std::chrono::milliseconds limit) = 0;
};

// Where Windows keeps the firewall's own rules (those of the Windows Firewall
// console and of netsh), below HKEY_LOCAL_MACHINE: one value per rule.
inline constexpr char kFirewallRulesKey[] =
    "SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\"
    "FirewallRules";

// When `path` below HKEY_LOCAL_MACHINE was last written: a value of it set,
// added or removed (Windows RegQueryInfoKeyW). Other systems have no
// registry; there the simulated machine of $BMP_SIM_STATE has the one key
// kFirewallRulesKey, whose values are its rules.json, written when that
// file last changed. An error when the key cannot be read.
Result<std::chrono::system_clock::time_point> registryKeyWritten(const std::string& path);

// ---- sockets (socket_*.cc) ----------------------------------------------

// Called on a TCP socket before it is bound, so that no other socket, of this
// program or another, can bind the same address while it is open. Windows
// lets a later socket that asks for SO_REUSEADDR share a port in use, and
// take over its connections, unless the first one set SO_EXCLUSIVEADDRUSE.
// POSIX systems share a port only between sockets that all ask for
// SO_REUSEPORT, which ours never does. `socket` is the native handle.
Status useAddressExclusively(uintptr_t socket);

// Whether `socket` keeps its address to itself as above.
bool usesAddressExclusively(uintptr_t socket);

// Waits up to `limit` for `socket` to have bytes to read, or to be closed or
// broken; false when the time passed first.
bool waitReadable(uintptr_t socket, std::chrono::milliseconds limit);

}  // namespace os
