// The OS layer on Windows: wide-character API throughout, UTF-8 inside.
// winsock2.h must come before windows.h, and windows.h before the others.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>
// clang-format on

#include <mutex>

#include "os/os.h"

namespace os {
namespace {

// Ill-formed bytes become U+FFFD instead of failing. A character above U+FFFF takes two units: the
// bytes F0 9F 98 80 (U+1F600) give D83D DE00.
std::wstring wide(const std::string& s) {
  std::u16string u = utf8ToUtf16(s);
  return std::wstring(u.begin(), u.end());
}

// `n` counts UTF-16 units, so `s` needs no terminator. The cast relies on wchar_t being 16 bits
// wide, as it is on Windows.
std::string narrow(const wchar_t* s, size_t n) {
  return utf16ToUtf8(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}

// The system's text for an error code, one line.
std::string systemError(DWORD code) {
  wchar_t* buf = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buf`, hence the
  // cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
  // arguments are passed for them.
  DWORD n = FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buf), 0, nullptr);
  std::string text = n ? narrow(buf, n) : "Fehler " + std::to_string(code);
  if (buf) LocalFree(buf);
  // System messages end with a line break, which would split the callers' one-line errors.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
    text.pop_back();
  return text;
}

// An owned handle, closed once.
class ScopedHandle {
 public:
  explicit ScopedHandle(HANDLE h = nullptr) : h_(h) {}
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;
  ~ScopedHandle() { reset(); }
  HANDLE get() const { return h_; }
  // Both values mean "no handle": CreateFileW reports failure with INVALID_HANDLE_VALUE, while an
  // empty or released object holds null.
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  void reset(HANDLE h = nullptr) {
    if (valid()) CloseHandle(h_);
    h_ = h;
  }
  // Gives up ownership: the caller must close the handle, and the destructor then finds nothing to
  // close.
  HANDLE release() {
    HANDLE h = h_;
    h_ = nullptr;
    return h;
  }

 private:
  HANDLE h_;
};

// Loops because one WriteFile may take fewer bytes than asked. Without a usable handle, or on the
// first error, the rest is dropped silently.
void writeAll(HANDLE h, std::string_view bytes) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    // At most 1 MiB per call, so the size fits a DWORD: 2.5 MiB takes at least three writes.
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 20));
    // A write that succeeds with zero bytes also ends the loop, which would otherwise never
    // finish.
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

// Must run before reverseLookup or any socket call, since Winsock works only after WSAStartup.
// Child processes inherit the error mode set here.
void initProcess() {
  // A PATH folder on an empty drive must not raise a "no disk" box while
  // powershell.exe or rundll32 is searched for.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
}

void exitNow(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  // Reached only if TerminateProcess fails; it also keeps the [[noreturn]] promise of the
  // declaration.
  ExitProcess(static_cast<UINT>(code));
}

void writeStdout(std::string_view bytes) { writeAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes); }
void writeStderr(std::string_view bytes) { writeAll(GetStdHandle(STD_ERROR_HANDLE), bytes); }

void releaseFreeMemory() { HeapCompact(GetProcessHeap(), 0); }

std::vector<std::string> commandLine(int, char**) {
  int n = 0;
  // The array and its strings are one allocation, so the single LocalFree below releases
  // everything. On failure the result is null and the list stays empty.
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 0; args && i < n; ++i) out.push_back(narrow(args[i], wcslen(args[i])));
  if (args) LocalFree(args);
  return out;
}

// Prints module name and offset rather than bare addresses, because modules may load elsewhere on
// each run. A frame at 0x7ff612341234 in app.exe loaded at 0x7ff612340000 prints as
// "app.exe+0x1234". At most 62 frames are taken, this function's own included.
std::string stackTrace() {
  void* frames[62];
  USHORT n = CaptureStackBackTrace(0, 62, frames, nullptr);
  std::string out;
  for (USHORT i = 0; i < n; ++i) {
    HMODULE module = nullptr;
    char line[600];
    // Finds the module that contains the address. UNCHANGED_REFCOUNT takes no reference, so there
    // is no FreeLibrary to call.
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(frames[i]), &module)) {
      wchar_t name[MAX_PATH];
      DWORD len = GetModuleFileNameW(module, name, MAX_PATH);
      std::string file = narrow(name, len);
      size_t slash = file.find_last_of("\\/");
      // Without a separator `slash` is npos, and npos + 1 wraps to 0, which keeps the whole name.
      // An HMODULE is the module's load address, so the difference is the offset.
      snprintf(line, sizeof line, "  %s+0x%llx\n", file.substr(slash + 1).c_str(),
               static_cast<unsigned long long>(static_cast<char*>(frames[i]) -
                                               reinterpret_cast<char*>(module)));
    } else {
      snprintf(line, sizeof line, "  0x%p\n", frames[i]);
    }
    out += line;
  }
  return out;
}

std::string getEnv(const std::string& name) {
  std::wstring wname = wide(name);
  std::wstring buf(256, L'\0');
  for (;;) {
    // The result has two meanings: the length without the terminator when the value fits, the size
    // needed with it when it does not. A value of 300 characters first returns 301, the buffer
    // grows to 301, and the second call returns 300.
    DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) return narrow(buf.data(), n);
    // Asks again instead of assuming success, as another thread may have lengthened the value in
    // between.
    buf.resize(n);
  }
}

void setEnv(const std::string& name, const std::string& value) {
  SetEnvironmentVariableW(wide(name).c_str(), wide(value).c_str());
}

Result<std::string> executablePath() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return fail("Programmpfad nicht lesbar: " + systemError(GetLastError()));
    // A cut-off path returns exactly the buffer size, so only a smaller result is complete. The
    // needed size is not reported, hence the doubling: 260, 520, 1040.
    if (n < buf.size()) return narrow(buf.data(), n);
    buf.resize(buf.size() * 2);  // cut off: paths longer than MAX_PATH
  }
}

char pathSeparator() { return '\\'; }
char pathListSeparator() { return ';'; }

// An empty `a` returns `b` untouched, leading separators included. Otherwise "C:\" and "\x" give
// "C:\x", and an empty `b` leaves one trailing separator: "C:" becomes "C:\". Separators inside
// the pieces are not converted.
std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  std::string head = a;
  while (!head.empty() && isSeparator(head.back())) head.pop_back();
  size_t start = 0;
  while (start < b.size() && isSeparator(b[start])) ++start;
  std::string tail = b.substr(start);
  return tail.empty() ? head + "\\" : head + "\\" + tail;
}

std::string tempDir() {
  wchar_t buf[MAX_PATH + 2];
  DWORD n = GetTempPathW(MAX_PATH + 2, buf);
  // The loop below stops at three characters to keep a drive root: "C:\" cut to "C:" would mean
  // the current folder of that drive.
  std::string t = narrow(buf, n);
  while (t.size() > 3 && isSeparator(t.back())) t.pop_back();
  return t;
}

bool fileExists(const std::string& path) {
  // True for folders as well as files; a path whose attributes cannot be read counts as missing.
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int64_t fileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return -1;
  // The size comes in two 32-bit halves, widened before the shift: high 1 and low 5 give
  // 4294967301.
  return (static_cast<int64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

Status removeFile(const std::string& path) {
  if (!DeleteFileW(wide(path).c_str())) return fail(path + ": " + systemError(GetLastError()));
  return {};
}

Status makeDirs(const std::string& path) {
  if (path.empty()) return fail("leerer Ordnername");
  // Every leading part is tried in turn. Parts that cannot be created may
  // well exist or not be folders at all ("\\server", "\\?"): only whether
  // the whole path ends up a folder counts.
  std::string lastError;
  // For "C:\a\b" the parts are "C:" (skipped), "C:\a" and "C:\a\b"; parents come first, since
  // CreateDirectoryW makes only one level.
  for (size_t pos = 0;; ++pos) {
    pos = path.find_first_of("\\/", pos);
    std::string part = path.substr(0, pos);
    // Skip the drive ("C:") and the empty pieces of "\\server\share".
    if (!part.empty() && part.back() != ':' && !isSeparator(part.back())) {
      if (!CreateDirectoryW(wide(part).c_str(), nullptr) &&
          GetLastError() != ERROR_ALREADY_EXISTS) {
        lastError = part + ": " + systemError(GetLastError());
      }
    }
    // Must leave before ++pos, which would wrap npos to 0 and start over.
    if (pos == std::string::npos) break;
  }
  DWORD attrs = GetFileAttributesW(wide(path).c_str());
  // An existing plain file passes the loop as ERROR_ALREADY_EXISTS and is caught only here;
  // `lastError` is then empty, unless another part failed.
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    return fail(lastError.empty() ? path + ": kein Ordner" : lastError);
  }
  return {};
}

// Returns the first match in PATH order, or an empty text. Only bare names are looked up, and
// ".exe" is added only when the name has no dot: "tool" becomes "tool.exe", "tool.cmd" stays.
std::string findInPath(const std::string& name) {
  if (name.empty() || name.find_first_of("\\/:") != std::string::npos) return "";
  std::string file = name;
  if (file.find('.') == std::string::npos) file += ".exe";
  const std::string path = getEnv("PATH");
  size_t start = 0;
  // `<=` lets an empty last entry through, which the absolute test then skips. After the last
  // entry `start` is size + 1, which ends the loop.
  while (start <= path.size()) {
    size_t end = path.find(';', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    start = end + 1;
    if (dir.size() >= 2 && dir.front() == '"' && dir.back() == '"')
      dir = dir.substr(1, dir.size() - 2);
    // Only absolute folders: a relative entry would search the current folder.
    bool absolute = (dir.size() >= 3 && dir[1] == ':' && isSeparator(dir[2])) ||
                    (dir.size() >= 2 && isSeparator(dir[0]) && isSeparator(dir[1]));
    if (!absolute) continue;
    std::string candidate = joinPath(dir, file);
    DWORD attrs = GetFileAttributesW(wide(candidate).c_str());
    if (attrs != INVALID_FILE_ATTRIBUTES && !(attrs & FILE_ATTRIBUTE_DIRECTORY)) return candidate;
  }
  return "";
}

namespace {

class Win32AppendFile : public AppendFile {
 public:
  explicit Win32AppendFile(HANDLE h) : h_(h) {}
  bool write(std::string_view bytes) override {
    DWORD written = 0;
    // A partial write counts as failure and is not continued: the remainder could land behind
    // another process's entry.
    return WriteFile(h_.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
           written == bytes.size();
  }

 private:
  ScopedHandle h_;
};

}  // namespace

Result<std::unique_ptr<AppendFile>> AppendFile::open(const std::string& path) {
  // FILE_APPEND_DATA alone: every write lands at the end, also when the
  // elevated copy appends to the same file.
  HANDLE h = CreateFileW(wide(path).c_str(), FILE_APPEND_DATA,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(path + ": " + systemError(GetLastError()));
  return std::unique_ptr<AppendFile>(new Win32AppendFile(h));
}

LocalTime localNow() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return {t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
}

Status randomBytes(uint8_t* out, size_t size) {
  // The null algorithm handle is allowed only together with BCRYPT_USE_SYSTEM_PREFERRED_RNG.
  NTSTATUS st =
      BCryptGenRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (st != 0) return fail("Zufallsquelle: NTSTATUS " + std::to_string(st));
  return {};
}

std::array<uint8_t, 20> sha1(std::string_view data) {
  std::array<uint8_t, 20> digest{};
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (BCryptOpenAlgorithmProvider(&alg, BCRYPT_SHA1_ALGORITHM, nullptr, 0) == 0) {
    if (BCryptCreateHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
      // The API takes a non-const pointer but only reads the input, hence the const_cast.
      BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                     static_cast<ULONG>(data.size()), 0);
      BCryptFinishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
      BCryptDestroyHash(hash);
    }
    BCryptCloseAlgorithmProvider(alg, 0);
  }
  return digest;
}

Result<std::vector<std::string>> reverseLookup(const std::string& address) {
  ADDRINFOW hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_family = AF_UNSPEC;
  ADDRINFOW* info = nullptr;
  int rc = GetAddrInfoW(wide(address).c_str(), nullptr, &hints, &info);
  // The result is itself a Windows error code, so systemError takes it without GetLastError.
  if (rc != 0) return fail(systemError(static_cast<DWORD>(rc)));
  wchar_t host[NI_MAXHOST];
  rc = GetNameInfoW(info->ai_addr, static_cast<socklen_t>(info->ai_addrlen), host, NI_MAXHOST,
                    nullptr, 0, NI_NAMEREQD);
  // Freed before `rc` is tested, so both outcomes release the list.
  FreeAddrInfoW(info);
  if (rc != 0) return fail(systemError(static_cast<DWORD>(rc)));
  return std::vector<std::string>{narrow(host, wcslen(host))};
}

// ---- child processes ----------------------------------------------------

namespace {

class HandlePipe : public Pipe {
 public:
  explicit HandlePipe(HANDLE h) : h_(h) {}
  std::string read() override {
    char buf[65536];
    DWORD n = 0;
    // Once every write end is closed and the pipe is drained, ReadFile fails with a broken pipe;
    // that is the normal end of the stream. Other read errors look the same to the caller.
    if (!ReadFile(h_.get(), buf, sizeof buf, &n, nullptr) || n == 0) return "";
    return std::string(buf, n);
  }

 private:
  ScopedHandle h_;
};

// Owns the process handle and whichever pipe ends have not been taken. Destroying it closes them
// but does not stop the child.
class Win32Process : public Process {
 public:
  Win32Process(HANDLE process, DWORD pid, HANDLE out, HANDLE err)
      : process_(process), pid_(pid), out_(out), err_(err) {}
  std::unique_ptr<Pipe> takeStdout() override { return take(out_); }
  std::unique_ptr<Pipe> takeStderr() override { return take(err_); }

  // May be called again after the child ended, because the process handle stays signalled.
  ExitState wait() override {
    ExitState st;
    DWORD code = 0;
    if (WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process_.get(), &code)) {
      st.failure = "wait: " + systemError(GetLastError());
      return st;
    }
    st.exited = true;
    // Widened from an unsigned DWORD, so a crash code such as 0xC0000005 arrives as 3221225477,
    // not as a negative number.
    st.code = code;
    return st;
  }

  // Returns without waiting for the end; a child ended this way shows up in wait() as exited with
  // code 1.
  void kill() override { TerminateProcess(process_.get(), 1); }
  int64_t pid() const override { return pid_; }

 private:
  static std::unique_ptr<Pipe> take(ScopedHandle& h) {
    if (!h.valid()) return nullptr;
    // release() empties the member, so a second take returns null and the handle has one owner.
    return std::make_unique<HandlePipe>(h.release());
  }

  ScopedHandle process_;
  DWORD pid_;
  ScopedHandle out_, err_;
};

// Inheritable handles exist only inside this section, so that no child
// started at the same moment by another thread can inherit them, even where
// the handle list below were not honoured.
std::mutex spawnMu;

// TRUE makes the handle inheritable, which it must be to serve as a child's standard stream.
HANDLE openNul(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Result<std::unique_ptr<Process>> Process::start(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const SpawnOptions& options) {
  std::wstring commandLine = wide(quoteArgument(program));
  for (const auto& a : args) commandLine += L" " + wide(quoteArgument(a));

  // Declared before the handles, so it is destroyed after them: on every return the inheritable
  // handles are closed before another start may run. Moving it below them would break the rule
  // stated at spawnMu.
  std::lock_guard<std::mutex> lock(spawnMu);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  ScopedHandle in(openNul(GENERIC_READ));
  if (!in.valid()) return fail("NUL: " + systemError(GetLastError()));
  ScopedHandle outRead, outWrite, errRead, errWrite;
  if (options.captureOutput) {
    HANDLE r, w;
    if (!CreatePipe(&r, &w, &sa, 0)) return fail("pipe: " + systemError(GetLastError()));
    outRead.reset(r);
    outWrite.reset(w);
    if (!options.mergeOutput) {
      if (!CreatePipe(&r, &w, &sa, 0)) return fail("pipe: " + systemError(GetLastError()));
      errRead.reset(r);
      errWrite.reset(w);
    }
    // CreatePipe made both ends inheritable; the read ends are for this process alone.
    SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
    if (errRead.valid()) SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);
  } else {
    outWrite.reset(openNul(GENERIC_WRITE));
    if (!outWrite.valid()) return fail("NUL: " + systemError(GetLastError()));
  }
  HANDLE childOut = outWrite.get();
  // With merged or uncaptured output both streams share one handle.
  HANDLE childErr = errWrite.valid() ? errWrite.get() : childOut;

  // Only these handles reach the child.
  HANDLE inherit[3] = {in.get(), childOut, childErr};
  // A handle must not be listed twice, so a shared output handle is passed once: two entries
  // instead of three.
  DWORD inheritCount = childErr == childOut ? 2 : 3;
  SIZE_T attrSize = 0;
  // This call is expected to fail; it only reports the buffer size needed.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrBuf(attrSize);
  auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) {
    return fail("Prozessattribute: " + systemError(GetLastError()));
  }
  // The attribute list keeps a pointer to `inherit` rather than a copy, so the array must live
  // until the list is deleted.
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                 inheritCount * sizeof(HANDLE), nullptr, nullptr)) {
    // Saved first, since the cleanup call may overwrite the thread's last error.
    const DWORD err = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    return fail("Prozessattribute: " + systemError(err));
  }

  STARTUPINFOEXW si{};
  // The size of the whole extended structure, matching EXTENDED_STARTUPINFO_PRESENT below;
  // otherwise the attribute list would not be accepted.
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.get();
  si.StartupInfo.hStdOutput = childOut;
  si.StartupInfo.hStdError = childErr;
  si.lpAttributeList = attrs;
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (options.hidden) {
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    flags |= CREATE_NO_WINDOW;
  }
  // In a group of its own, the child is not ended by a Ctrl+C meant for our console.
  if (options.detach) flags |= CREATE_NEW_PROCESS_GROUP;

  PROCESS_INFORMATION pi{};
  std::wstring app = wide(program);
  // Naming the application separately avoids a search along PATH. The command line must be
  // writable, as CreateProcessW may change it, and inheritance must be TRUE for the handle list to
  // work.
  BOOL ok = CreateProcessW(app.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, nullptr,
                           nullptr, &si.StartupInfo, &pi);
  DWORD err = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  if (!ok) return fail(program + ": " + systemError(err));
  // Closing the thread handle does not affect the running child; only the process handle is needed
  // later.
  CloseHandle(pi.hThread);
  // The read ends move to the new object, while our copies of the write ends close on return. If
  // they stayed open, HandlePipe::read would never see the end of the stream.
  return std::unique_ptr<Process>(
      new Win32Process(pi.hProcess, pi.dwProcessId, outRead.release(), errRead.release()));
}

}  // namespace os
