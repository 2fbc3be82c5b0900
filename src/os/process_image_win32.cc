// Process images on Windows: the name under which the system mapped a
// process's executable, which the process cannot rewrite, and its creation
// time, by which a caller tells a process from a later one that was given
// the same id.
// clang-format off
#include <windows.h>
// clang-format on

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <limits>
#include <unordered_map>

#include "os/process_image.h"
#include "os/win32.h"

namespace os {
namespace {

using win32::narrow;
using win32::ScopedHandle;
using win32::systemError;

int64_t fromFileTime(const FILETIME& t) {
  return static_cast<int64_t>((static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

ProcessImage denied(DWORD code) {
  return ProcessImage{ImageAnswer::denied, "", 0, systemError(code)};
}

// The image path through a buffer that grows until the name fits (paths
// may be far longer than MAX_PATH).
bool imagePath(HANDLE process, std::string& path, DWORD& error) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    DWORD size = static_cast<DWORD>(buf.size());
    if (QueryFullProcessImageNameW(process, 0, buf.data(), &size)) {
      path = narrow(buf.data(), size);
      return true;
    }
    error = GetLastError();
    if (error != ERROR_INSUFFICIENT_BUFFER || buf.size() >= 65536) return false;
    buf.resize(buf.size() * 2);
  }
}

// The image asked through a handle of the process.
ProcessImage imageOf(int64_t pid) {
  // Ids are 32-bit; 0 is the idle process, which has no image.
  if (pid <= 0 || pid > std::numeric_limits<DWORD>::max()) return {};
  ScopedHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid)));
  if (!process.valid()) {
    const DWORD e = GetLastError();
    // The system answers an id that names no process as a bad parameter.
    if (e == ERROR_INVALID_PARAMETER) return {};
    return denied(e);
  }
  // A handle keeps an ended process's record (and id) alive: that process
  // holds no connection any more.
  DWORD exitCode = 0;
  if (GetExitCodeProcess(process.get(), &exitCode) && exitCode != STILL_ACTIVE) return {};
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user)) {
    return denied(GetLastError());
  }
  ProcessImage out{ImageAnswer::known, "", fromFileTime(created), ""};
  DWORD error = 0;
  if (!imagePath(process.get(), out.path, error)) return denied(error);
  return out;
}

// ntdll's NtQuerySystemInformation, bound at run time from the system folder
// like every DLL beyond the executable's imports.
struct NtFunctions {
  LONG(NTAPI* querySystem)(ULONG, void*, ULONG, ULONG*) = nullptr;
  void bindTo(HMODULE m) { win32::bind(m, "NtQuerySystemInformation", querySystem); }
};

const NtFunctions& nt() { return win32::systemDllFunctions<NtFunctions>(L"ntdll.dll"); }

constexpr ULONG kSystemProcessInformation = 5;
constexpr ULONG kSystemProcessIdInformation = 88;
constexpr LONG kInfoLengthMismatch = static_cast<LONG>(0xC0000004);
constexpr LONG kInvalidCid = static_cast<LONG>(0xC000000B);

// The kernel's counted UTF-16 text (lengths in bytes).
struct CountedText {
  USHORT length;
  USHORT maximum;
  wchar_t* buffer;
};

// What SystemProcessIdInformation takes and gives: the id in, the image's
// kernel path out, into the caller's buffer.
struct ProcessIdInformation {
  HANDLE pid;
  CountedText image;
};

// The head of one entry of SystemProcessInformation, as far as it is read.
struct ProcessEntry {
  ULONG next;  // bytes to the next entry; 0 for the last
  ULONG threads;
  LARGE_INTEGER workingSetPrivate;
  ULONG hardFaults;
  ULONG threadsHighWatermark;
  ULONGLONG cycleTime;
  LARGE_INTEGER created;
  LARGE_INTEGER userTime;
  LARGE_INTEGER kernelTime;
  CountedText image;
  LONG basePriority;
  HANDLE pid;
};

// The drives and the devices behind them, for turning kernel paths into
// Win32 ones.
std::vector<DosDevice> dosDevices() {
  std::vector<DosDevice> out;
  const DWORD drives = GetLogicalDrives();
  for (int i = 0; i < 26; ++i) {
    if (!(drives & (1u << i))) continue;
    const wchar_t drive[3] = {static_cast<wchar_t>(L'A' + i), L':', 0};
    wchar_t device[MAX_PATH];
    // The first of the names is the one in force.
    if (QueryDosDeviceW(drive, device, MAX_PATH) == 0) continue;
    out.push_back({narrow(drive, 2), narrow(device, wcslen(device))});
  }
  return out;
}

// The image of `pid` asked by id, without a handle: known (its time still
// to come), gone, or `refused` when the system does not tell this way
// either.
ProcessImage imageById(int64_t pid, const ProcessImage& refused,
                       const std::vector<DosDevice>& devices) {
  if (!nt().querySystem) return refused;
  // A counted text holds at most 0xFFFE bytes.
  constexpr size_t kMostChars = 0xFFFE / sizeof(wchar_t);
  std::wstring buf(512, L'\0');
  for (;;) {
    const auto bytes = static_cast<USHORT>(buf.size() * sizeof(wchar_t));
    ProcessIdInformation info{reinterpret_cast<HANDLE>(static_cast<ULONG_PTR>(pid)),
                              {0, bytes, buf.data()}};
    const LONG status = nt().querySystem(kSystemProcessIdInformation, &info, sizeof info, nullptr);
    if (status == kInvalidCid) return {};
    if (status == kInfoLengthMismatch && info.image.maximum > bytes && buf.size() < kMostChars) {
      buf.resize(std::min(kMostChars, info.image.maximum / sizeof(wchar_t) + 1));
      continue;
    }
    if (status != 0) return refused;
    const std::string path =
        win32PathOf(narrow(buf.data(), info.image.length / sizeof(wchar_t)), devices);
    if (path.empty()) return refused;
    return ProcessImage{ImageAnswer::known, path, 0, ""};
  }
}

// The creation time of every running process, by id; empty when the system
// would not list them.
std::unordered_map<int64_t, int64_t> creationTimes() {
  std::unordered_map<int64_t, int64_t> out;
  if (!nt().querySystem) return out;
  std::vector<unsigned char> buf(256 * 1024);
  for (int tries = 0; tries < 8; ++tries) {
    ULONG needed = 0;
    const LONG status = nt().querySystem(kSystemProcessInformation, buf.data(),
                                         static_cast<ULONG>(buf.size()), &needed);
    if (status == kInfoLengthMismatch) {
      // Processes start meanwhile: a little more room than asked for.
      buf.resize(std::max<size_t>(buf.size() * 2, needed + 64 * 1024));
      continue;
    }
    if (status != 0) return out;
    for (size_t at = 0; at + sizeof(ProcessEntry) <= buf.size();) {
      ProcessEntry e;
      std::memcpy(&e, buf.data() + at, sizeof e);
      out[static_cast<int64_t>(reinterpret_cast<ULONG_PTR>(e.pid))] = e.created.QuadPart;
      if (e.next == 0) break;
      at += e.next;
    }
    return out;
  }
  return out;
}

}  // namespace

std::vector<ProcessImage> processImagesWithoutHandle(const std::vector<int64_t>& pids) {
  const ProcessImage refused = denied(ERROR_NOT_SUPPORTED);
  std::vector<ProcessImage> out;
  out.reserve(pids.size());
  const std::vector<DosDevice> devices = dosDevices();
  bool named = false;
  for (int64_t pid : pids) {
    out.push_back(pid <= 0 || pid > std::numeric_limits<DWORD>::max()
                      ? ProcessImage{}
                      : imageById(pid, refused, devices));
    named = named || out.back().answer == ImageAnswer::known;
  }
  if (!named) return out;
  // The creation times from one list taken after all names: a process that
  // took an id after its name was given shows as created that late.
  const std::unordered_map<int64_t, int64_t> times = creationTimes();
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i].answer != ImageAnswer::known) continue;
    const auto t = times.find(pids[i]);
    if (times.empty()) {
      out[i] = refused;
    } else if (t == times.end()) {
      out[i] = {};  // it ended after its name was given
    } else {
      out[i].created = t->second;
    }
  }
  return out;
}

std::vector<ProcessImage> processImages(const std::vector<int64_t>& pids) {
  std::vector<ProcessImage> out;
  out.reserve(pids.size());
  for (int64_t pid : pids) out.push_back(imageOf(pid));
  std::vector<size_t> refusing;
  std::vector<int64_t> again;
  for (size_t i = 0; i < out.size(); ++i) {
    if (out[i].answer != ImageAnswer::denied) continue;
    refusing.push_back(i);
    again.push_back(pids[i]);
  }
  if (again.empty()) return out;
  const std::vector<ProcessImage> byId = processImagesWithoutHandle(again);
  // Where the system does not tell by id either, the handle's refusal says
  // more.
  for (size_t k = 0; k < refusing.size(); ++k) {
    if (byId[k].answer != ImageAnswer::denied) out[refusing[k]] = byId[k];
  }
  return out;
}

int64_t processClockNow() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  return fromFileTime(now);
}

}  // namespace os
