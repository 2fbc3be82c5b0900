// Child processes on Windows: CreateProcessW with only the handles the child
// is given, and the start with the desktop user's rights.
// clang-format off
#include <windows.h>
// clang-format on

#include <mutex>

#include "os/child.h"
#include "os/desktop_user_win32.h"
#include "os/process.h"
#include "os/trusted_folders.h"
#include "os/win32.h"

namespace os {
namespace {

using win32::ScopedHandle;
using win32::systemError;
using win32::wide;

// Owns the read handle. ReadFile fails once the last write end is closed and the pipe is drained,
// so the normal end of the stream arrives as a failure; other errors give the same empty text.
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

// Works through the process handle rather than the id. An open handle keeps referring to this
// child after it has ended, so kill() needs no reaped flag or lock as on POSIX.
class Win32Process : public Process {
 public:
  Win32Process(HANDLE process, DWORD pid, HANDLE out, HANDLE err)
      : process_(process), pid_(pid), out_(out), err_(err) {}
  std::unique_ptr<Pipe> takeStdout() override { return take(out_); }
  std::unique_ptr<Pipe> takeStderr() override { return take(err_); }

  // May be called again, since the handle of an ended process stays signalled. The code is widened
  // from an unsigned DWORD: 0xC0000005 becomes 3221225477, not a negative number.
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

  // A child ended here is seen by wait() as exited with code 1, whereas the POSIX version reports
  // a signal as a failure.
  void kill() override { TerminateProcess(process_.get(), 1); }
  int64_t pid() const override { return pid_; }

 private:
  // release() hands the handle over to the pipe, so that it has one owner.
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

std::wstring commandLineOf(const std::string& program, const std::vector<std::string>& args) {
  std::wstring line = wide(quoteArgument(program));
  for (const auto& a : args) line += L" " + wide(quoteArgument(a));
  return line;
}

// A CreateProcess environment block: NAME=VALUE strings, each ended by NUL,
// and one more NUL at the end.
std::wstring environmentBlock(const std::vector<std::pair<std::string, std::string>>& vars) {
  // For A=1 and B=2 the block is A=1, NUL, B=2, NUL, NUL. The terminators are added after the
  // conversion, as explicit characters.
  std::wstring block;
  for (const auto& [name, value] : vars) {
    block += wide(name + "=" + value);
    block += L'\0';
  }
  block += L'\0';
  return block;
}

// TRUE in the attributes makes the handle inheritable, which a child's standard stream must be. A
// failed open comes back as an invalid handle for the caller to check.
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

  // Taken before the first inheritable handle is made and held until return. The handles below are
  // declared later, so they are destroyed, and thereby closed, before the lock is released, on
  // error returns too.
  std::lock_guard<std::mutex> lock(spawnMu);
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  ScopedHandle in(openNul(GENERIC_READ));
  if (!in.valid()) return fail("NUL: " + systemError(GetLastError()));
  // At return the write ends still owned here are closed. Without that, a reader would never see
  // the end of the child's output.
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
    // CreatePipe made both ends inheritable through sa; the read ends stay with this process, so
    // the flag is taken off again.
    SetHandleInformation(outRead.get(), HANDLE_FLAG_INHERIT, 0);
    if (errRead.valid()) SetHandleInformation(errRead.get(), HANDLE_FLAG_INHERIT, 0);
  } else {
    outWrite.reset(openNul(GENERIC_WRITE));
    if (!outWrite.valid()) return fail("NUL: " + systemError(GetLastError()));
  }
  HANDLE childOut = outWrite.get();
  // errWrite is set just for captured, unmerged output. Otherwise standard error shares the
  // standard-output handle, be it the pipe or NUL.
  HANDLE childErr = errWrite.valid() ? errWrite.get() : childOut;

  // Only these handles reach the child.
  HANDLE inherit[3] = {in.get(), childOut, childErr};
  // A shared handle is listed once: merged output gives {in, out}, a count of 2, and separate
  // pipes give 3.
  DWORD inheritCount = childErr == childOut ? 2 : 3;
  SIZE_T attrSize = 0;
  // This first call is expected to fail; it serves to report the buffer size one attribute needs.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrBuf(attrSize);
  auto attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize)) {
    return fail("Prozessattribute: " + systemError(GetLastError()));
  }
  // The list keeps a pointer to inherit instead of copying it, so the array must live until the
  // list is deleted after the start.
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit,
                                 inheritCount * sizeof(HANDLE), nullptr, nullptr)) {
    // Read before the clean-up, which could replace the last error.
    const DWORD err = GetLastError();
    DeleteProcThreadAttributeList(attrs);
    return fail("Prozessattribute: " + systemError(err));
  }

  STARTUPINFOEXW si{};
  // The size of the extended structure, matching EXTENDED_STARTUPINFO_PRESENT below; otherwise the
  // attribute list would not be used.
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = in.get();
  si.StartupInfo.hStdOutput = childOut;
  si.StartupInfo.hStdError = childErr;
  si.lpAttributeList = attrs;
  // The environment block is UTF-16; without CREATE_UNICODE_ENVIRONMENT it would be read as ANSI
  // text.
  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
  if (options.hidden) {
    si.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
    si.StartupInfo.wShowWindow = SW_HIDE;
    flags |= CREATE_NO_WINDOW;
  }
  if (options.detach) flags |= CREATE_NEW_PROCESS_GROUP;

  PROCESS_INFORMATION pi{};
  std::wstring app = wide(program);
  // Inheritance must be TRUE for the handle list to work; the list then narrows it. The program is
  // passed separately, so it is not guessed from the command line, and the line itself must be
  // writable because CreateProcessW may change it.
  BOOL ok =
      CreateProcessW(app.c_str(), commandLine.data(), nullptr, nullptr, TRUE, flags, env.data(),
                     options.inheritFolder ? nullptr : folder.c_str(), &si.StartupInfo, &pi);
  DWORD err = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  if (!ok) return fail(program + ": " + systemError(err));
  // The child's main thread handle is not needed, and closing it does not affect the child.
  CloseHandle(pi.hThread);
  // Ownership of the process handle and the read ends passes to the object; ends that were never
  // created leave nothing to take.
  return std::unique_ptr<Process>(
      new Win32Process(pi.hProcess, pi.dwProcessId, outRead.release(), errRead.release()));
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
  const Result<HANDLE> token = win32::desktopUserToken();
  if (!token.ok()) return fail(program + ": " + token.message());
  // Owns the token from here on, so that it is closed on failure as well as on success.
  ScopedHandle ownedUserToken(token.value());
  HANDLE userToken = ownedUserToken.get();
  std::wstring commandLine = commandLineOf(program, args);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  if (options.hidden) {
    si.dwFlags = STARTF_USESHOWWINDOW;
    si.wShowWindow = SW_HIDE;
  }
  PROCESS_INFORMATION pi{};
  // This call has no parameter for handle inheritance, and si names no standard streams, so
  // neither spawnMu nor a handle list is used. The null environment makes Windows build one from
  // the token user's profile.
  if (!CreateProcessWithTokenW(userToken, 0, wide(program).c_str(), commandLine.data(), 0, nullptr,
                               wide(workDir.value()).c_str(), &si, &pi)) {
    return fail(program + ": " + systemError(GetLastError()));
  }
  CloseHandle(pi.hThread);
  // With no pipe handles, takeStdout() and takeStderr() return null.
  return std::unique_ptr<Process>(new Win32Process(pi.hProcess, pi.dwProcessId, nullptr, nullptr));
}

}  // namespace os
