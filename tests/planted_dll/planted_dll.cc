// A DLL that leaves a mark when it is loaded: "<its own path>.loaded", holding
// the path of the program that loaded it. The system-variable test plants it
// under the names of system DLLs where a SystemRoot of the user's choice
// would have the system look for them.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason != DLL_PROCESS_ATTACH) return TRUE;
  static wchar_t mark[32768];
  const DWORD n = GetModuleFileNameW(self, mark, 32000);
  if (n == 0 || n >= 32000) return TRUE;
  lstrcpyW(mark + n, L".loaded");
  HANDLE file = CreateFileW(mark, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return TRUE;
  static wchar_t program[32768];
  const DWORD m = GetModuleFileNameW(nullptr, program, 32000);
  DWORD written = 0;
  WriteFile(file, program, m * sizeof(wchar_t), &written, nullptr);
  CloseHandle(file);
  return TRUE;
}
