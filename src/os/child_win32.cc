// The OS layer on Windows: wide-character API throughout, UTF-8 inside.
// winsock2.h must come before windows.h, and windows.h before the others.
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <bcrypt.h>
#include <shellapi.h>
#include <shlobj.h>
#include <psapi.h>
// clang-format on

#include <mutex>

#include "os/os.h"
#include "os/win32.h"

namespace os {
namespace {

using win32::bind;
using win32::narrow;
using win32::ScopedHandle;
using win32::systemError;
using win32::wide;

void writeAll(HANDLE h, std::string_view bytes) {
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return;
  while (!bytes.empty()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 20));
    if (!WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) return;
    bytes.remove_prefix(written);
  }
}

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

void initProcess() {
  // Before anything can load a DLL: only from System32, never from the
  // executable's folder (usually Downloads) or the current folder.
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  // A folder on an empty drive must not raise a "no disk" box.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
}

void takeSystemVariablesFromSystem() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    UINT n = GetSystemWindowsDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
    if (n == 0) return;  // then there is no Windows folder to name either
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n);
  }
  SetEnvironmentVariableW(L"SystemRoot", buf.c_str());
  SetEnvironmentVariableW(L"windir", buf.c_str());
}

std::vector<std::string> loadedModules() {
  std::vector<HMODULE> modules(256);
  DWORD needed = 0;
  for (;;) {
    const DWORD size = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
    if (!K32EnumProcessModules(GetCurrentProcess(), modules.data(), size, &needed)) return {};
    if (needed <= size) break;
    modules.resize(needed / sizeof(HMODULE));
  }
  modules.resize(needed / sizeof(HMODULE));
  std::vector<std::string> out;
  for (HMODULE m : modules) {
    wchar_t name[32768];
    const DWORD len = GetModuleFileNameW(m, name, 32768);
    if (len > 0) out.push_back(narrow(name, len));
  }
  return out;
}

void exitNow(int code) {
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(code));
  ExitProcess(static_cast<UINT>(code));
}

void writeStdout(std::string_view bytes) { writeAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes); }
void writeStderr(std::string_view bytes) { writeAll(GetStdHandle(STD_ERROR_HANDLE), bytes); }

void releaseFreeMemory() { HeapCompact(GetProcessHeap(), 0); }

std::vector<std::string> commandLine(int, char**) {
  int n = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &n);
  std::vector<std::string> out;
  for (int i = 0; args && i < n; ++i) out.push_back(narrow(args[i], wcslen(args[i])));
  if (args) LocalFree(args);
  return out;
}

std::string stackTrace() {
  void* frames[62];
  USHORT n = CaptureStackBackTrace(0, 62, frames, nullptr);
  std::string out;
  for (USHORT i = 0; i < n; ++i) {
    HMODULE module = nullptr;
    char line[600];
    if (GetModuleHandleExW(
            GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
            static_cast<LPCWSTR>(frames[i]), &module)) {
      wchar_t name[MAX_PATH];
      DWORD len = GetModuleFileNameW(module, name, MAX_PATH);
      std::string file = narrow(name, len);
      size_t slash = file.find_last_of("\\/");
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
    DWORD n = GetEnvironmentVariableW(wname.c_str(), buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return "";
    if (n < buf.size()) return narrow(buf.data(), n);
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
    if (n < buf.size()) return narrow(buf.data(), n);
    buf.resize(buf.size() * 2);  // cut off: paths longer than MAX_PATH
  }
}

char pathSeparator() { return '\\'; }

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
  std::string t = narrow(buf, n);
  while (t.size() > 3 && isSeparator(t.back())) t.pop_back();
  return t;
}

bool fileExists(const std::string& path) {
  return GetFileAttributesW(wide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

int64_t fileSize(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(wide(path).c_str(), GetFileExInfoStandard, &data)) return -1;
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
    if (pos == std::string::npos) break;
  }
  DWORD attrs = GetFileAttributesW(wide(path).c_str());
  if (attrs == INVALID_FILE_ATTRIBUTES || !(attrs & FILE_ATTRIBUTE_DIRECTORY)) {
    return fail(lastError.empty() ? path + ": kein Ordner" : lastError);
  }
  return {};
}

namespace {

class Win32AppendFile : public AppendFile {
 public:
  explicit Win32AppendFile(HANDLE h) : h_(h) {}
  bool write(std::string_view bytes) override {
    DWORD written = 0;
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

namespace {

// bcrypt.dll is not one of the KnownDLLs: it is loaded at run time, from
// System32 only, so that a bcrypt.dll beside the executable is never used.
struct Bcrypt {
  decltype(&BCryptGenRandom) genRandom = nullptr;
  decltype(&BCryptOpenAlgorithmProvider) openAlgorithm = nullptr;
  decltype(&BCryptCloseAlgorithmProvider) closeAlgorithm = nullptr;
  decltype(&BCryptCreateHash) createHash = nullptr;
  decltype(&BCryptHashData) hashData = nullptr;
  decltype(&BCryptFinishHash) finishHash = nullptr;
  decltype(&BCryptDestroyHash) destroyHash = nullptr;
  bool loaded() const {
    return genRandom && openAlgorithm && closeAlgorithm && createHash && hashData &&
           finishHash && destroyHash;
  }
};

const Bcrypt& bcrypt() {
  static const Bcrypt functions = [] {
    Bcrypt b;
    HMODULE m = LoadLibraryExW(L"bcrypt.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (m == nullptr) return b;
    bind(m, "BCryptGenRandom", b.genRandom);
    bind(m, "BCryptOpenAlgorithmProvider", b.openAlgorithm);
    bind(m, "BCryptCloseAlgorithmProvider", b.closeAlgorithm);
    bind(m, "BCryptCreateHash", b.createHash);
    bind(m, "BCryptHashData", b.hashData);
    bind(m, "BCryptFinishHash", b.finishHash);
    bind(m, "BCryptDestroyHash", b.destroyHash);
    return b;
  }();
  return functions;
}

}  // namespace

Status randomBytes(uint8_t* out, size_t size) {
  const Bcrypt& b = bcrypt();
  if (!b.loaded()) return fail("Zufallsquelle: bcrypt.dll nicht geladen");
  NTSTATUS st =
      b.genRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (st != 0) return fail("Zufallsquelle: NTSTATUS " + std::to_string(st));
  return {};
}

std::array<uint8_t, 20> sha1(std::string_view data) {
  std::array<uint8_t, 20> digest{};
  const Bcrypt& b = bcrypt();
  if (!b.loaded()) return digest;
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (b.openAlgorithm(&alg, BCRYPT_SHA1_ALGORITHM, nullptr, 0) == 0) {
    if (b.createHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
      b.hashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                 static_cast<ULONG>(data.size()), 0);
      b.finishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
      b.destroyHash(hash);
    }
    b.closeAlgorithm(alg, 0);
  }
  return digest;
}

Result<std::vector<std::string>> reverseLookup(const std::string& address) {
  ADDRINFOW hints{};
  hints.ai_flags = AI_NUMERICHOST;
  hints.ai_family = AF_UNSPEC;
  ADDRINFOW* info = nullptr;
  int rc = GetAddrInfoW(wide(address).c_str(), nullptr, &hints, &info);
  if (rc != 0) return fail(systemError(static_cast<DWORD>(rc)));
  wchar_t host[NI_MAXHOST];
  rc = GetNameInfoW(info->ai_addr, static_cast<socklen_t>(info->ai_addrlen), host, NI_MAXHOST,
                    nullptr, 0, NI_NAMEREQD);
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
    if (!ReadFile(h_.get(), buf, sizeof buf, &n, nullptr) || n == 0) return "";
    return std::string(buf, n);
  }

 private:
  ScopedHandle h_;
};

class Win32Process : public Process {
 public:
  Win32Process(HANDLE process, DWORD pid, HANDLE out, HANDLE err)
      : process_(process), pid_(pid), out_(out), err_(err) {}
  std::unique_ptr<Pipe> takeStdout() override { return take(out_); }
  std::unique_ptr<Pipe> takeStderr() override { return take(err_); }

  ExitState wait() override {
    ExitState st;
    DWORD code = 0;
    if (WaitForSingleObject(process_.get(), INFINITE) != WAIT_OBJECT_0 ||
        !GetExitCodeProcess(process_.get(), &code)) {
      st.failure = "wait: " + systemError(GetLastError());
      return st;
    }
    st.exited = true;
    st.code = code;
    return st;
  }

  void kill() override { TerminateProcess(process_.get(), 1); }
  int64_t pid() const override { return pid_; }

 private:
  static std::unique_ptr<Pipe> take(ScopedHandle& h) {
    if (!h.valid()) return nullptr;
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

bool holdsNul(const std::string& program, const std::vector<std::string>& args) {
  if (program.find('\0') != std::string::npos) return true;
  for (const std::string& a : args) {
    if (a.find('\0') != std::string::npos) return true;
  }
  return false;
}

std::wstring commandLineOf(const std::string& program, const std::vector<std::string>& args) {
  std::wstring line = wide(quoteArgument(program));
  for (const auto& a : args) line += L" " + wide(quoteArgument(a));
  return line;
}

// A CreateProcess environment block: NAME=VALUE strings, each ended by NUL,
// and one more NUL at the end.
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& vars) {
  std::wstring block;
  for (const auto& [name, value] : vars) {
    block += wide(name + "=" + value);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

HANDLE openNul(DWORD access) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  return CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

Result<std::unique_ptr<Process>> Process::start(const std::string& program,
                                                const std::vector<std::string>& args,
                                                const SpawnOptions& options) {
  if (holdsNul(program, args)) return fail(program + ": NUL im Aufruf abgelehnt");
  std::wstring commandLine = commandLineOf(program, args);
  Result<std::string> workDir = std::string();
  if (!options.inheritFolder) workDir = systemFolder();
  if (!workDir.ok()) return workDir.error();
  const std::wstring folder = wide(workDir.value());
  std::wstring env = environmentBlock(childEnvironment(environment(), options.environment));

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
    SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
    if (errRead.valid()) SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);
  } else {
    outWrite.reset(openNul(GENERIC_WRITE));
    if (!outWrite.valid()) return fail("NUL: " + systemError(GetLastError()));
  }
  HANDLE childOut = outWrite.get();
  HANDLE childErr = errWrite.valid() ? errWrite.get() : childOut;

  // Only these handles reach the child.
  HANDLE inherit[3] = {in.get(), childOut, childErr};
  DWORD inheritCount = childErr == childOut ? 2 : 3;
  SIZE_T attrSize = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrBuf(attrSize);
  auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) {
    return fail("Prozessattribute: " + systemError(GetLastError()));
  }
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                 inheritCount * sizeof(HANDLE), nullptr, nullptr)) {
    const DWORD err = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    return fail("Prozessattribute: " + systemError(err));
  }

  STARTUPINFOEXW si{};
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
  if (options.detach) flags |= CREATE_NEW_PROCESS_GROUP;

  PROCESS_INFORMATION pi{};
  std::wstring app = wide(program);
  BOOL ok = CreateProcessW(app.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags,
                           env.data(), options.inheritFolder ? nullptr : folder.c_str(),
                           &si.StartupInfo, &pi);
  DWORD err = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  if (!ok) return fail(program + ": " + systemError(err));
  CloseHandle(pi.hThread);
  return std::unique_ptr<Process>(
      new Win32Process(pi.hProcess, pi.dwProcessId, outRead.release(), errRead.release()));
}

}  // namespace os

// ---- what the administrator copy trusts ---------------------------------

namespace os {

Result<std::string> systemFolder() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    UINT n = GetSystemDirectoryW(buf.data(), static_cast<UINT>(buf.size()));
    if (n == 0) return fail("Systemordner: " + systemError(GetLastError()));
    if (n < buf.size()) return narrow(buf.data(), n);
    buf.resize(n);
  }
}

namespace {

// The known folder `id` of this process's own token; empty when unknown.
std::string knownFolder(REFKNOWNFOLDERID id) {
  wchar_t* path = nullptr;
  std::string out;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) out = narrow(path, wcslen(path));
  CoTaskMemFree(path);
  return out;
}

}  // namespace

std::vector<std::string> programFilesFolders() {
  std::vector<std::string> out;
  for (REFKNOWNFOLDERID id : {FOLDERID_ProgramFilesX86, FOLDERID_ProgramFiles}) {
    std::string folder = knownFolder(id);
    if (!folder.empty()) out.push_back(std::move(folder));
  }
  return out;
}

std::string localAppDataFolder() {
  // The variable is the user's to set, and a process without administrator
  // rights has nothing to protect from the user.
  if (!runsElevated()) return getEnv("LocalAppData");
  return knownFolder(FOLDERID_LocalAppData);
}

Result<std::string> programDataFolder() {
  std::string folder = knownFolder(FOLDERID_ProgramData);
  if (folder.empty()) return fail("Ordner ProgramData unbekannt");
  return folder;
}

bool runsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  ScopedHandle owned(token);
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  return GetTokenInformation(token, TokenElevation, &elevation, sizeof elevation, &size) &&
         elevation.TokenIsElevated != 0;
}

// The desktop user's rights are those of the shell that shows the desktop
// (Explorer): its token, duplicated as a primary token, starts the child
// through the secondary logon service. The child's environment is built
// from that user's profile, not inherited from this process.
Result<std::unique_ptr<Process>> startAsDesktopUser(const std::string& program,
                                                    const std::vector<std::string>& args,
                                                    const SpawnOptions& options) {
  if (holdsNul(program, args)) return fail(program + ": NUL im Aufruf abgelehnt");
  const Result<std::string> workDir = systemFolder();
  if (!workDir.ok()) return workDir.error();
  DWORD shellPid = 0;
  HWND shell = GetShellWindow();
  if (shell == nullptr || GetWindowThreadProcessId(shell, &shellPid) == 0 || shellPid == 0) {
    return fail(program + ": kein Desktop, dessen Rechte übernommen werden könnten");
  }
  ScopedHandle shellProcess(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, shellPid));
  HANDLE shellToken = nullptr;
  if (!shellProcess.valid() ||
      !OpenProcessToken(shellProcess.get(), TOKEN_DUPLICATE, &shellToken)) {
    return fail(program + ": Desktop-Rechte: " + systemError(GetLastError()));
  }
  ScopedHandle ownedShellToken(shellToken);
  HANDLE userToken = nullptr;
  if (!DuplicateTokenEx(shellToken,
                        TOKEN_QUERY | TOKEN_ASSIGN_PRIMARY | TOKEN_DUPLICATE |
                            TOKEN_ADJUST_DEFAULT | TOKEN_ADJUST_SESSIONID,
                        nullptr, SecurityImpersonation, TokenPrimary, &userToken)) {
    return fail(program + ": Desktop-Rechte: " + systemError(GetLastError()));
  }
  ScopedHandle ownedUserToken(userToken);
  std::wstring commandLine = commandLineOf(program, args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (options.hidden) {
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  PROCESS_INFORMATION pi{};
  if (!CreateProcessWithTokenW(userToken, 0, wide(program).c_str(), commandLine.data(), 0,
                               nullptr, wide(workDir.value()).c_str(), &si, &pi)) {
    return fail(program + ": " + systemError(GetLastError()));
  }
  CloseHandle(pi.hThread);
  return std::unique_ptr<Process>(new Win32Process(pi.hProcess, pi.dwProcessId, nullptr, nullptr));
}

std::vector<std::pair<std::string, std::string>> environment() {
  std::vector<std::pair<std::string, std::string>> out;
  wchar_t* block = GetEnvironmentStringsW();
  if (block == nullptr) return out;
  for (const wchar_t* e = block; *e != L'\0'; e += wcslen(e) + 1) {
    const std::string entry = narrow(e, wcslen(e));
    // Names may begin with '=' ("=C:" holds the current folder of drive C).
    const size_t eq = entry.find('=', 1);
    if (eq == std::string::npos) continue;
    out.emplace_back(entry.substr(0, eq), entry.substr(eq + 1));
  }
  FreeEnvironmentStringsW(block);
  return out;
}

}  // namespace os
