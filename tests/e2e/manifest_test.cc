// What lies beside the .exe does not reach it: a Brandmauer-Posten.exe.manifest
// that redirects the DLLs the program loads at run time to its own folder,
// and a .local folder holding them, are not used, because the program
// carries a manifest of its own.
#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <psapi.h>
// clang-format on
#endif

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "os/process.h"
#include "tests/e2e/program.h"
#include "text/unicode.h"

namespace e2e {
namespace {

#ifdef _WIN32
// The files mapped into the process `pid` as modules, as the system lists them.
std::vector<std::string> modulesOf(int64_t pid) {
  HANDLE process =
      OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return {};
  std::vector<HMODULE> modules(512);
  DWORD needed = 0;
  std::vector<std::string> out;
  if (K32EnumProcessModules(process, modules.data(),
                            static_cast<DWORD>(modules.size() * sizeof(HMODULE)), &needed)) {
    modules.resize(std::min<size_t>(modules.size(), needed / sizeof(HMODULE)));
    for (HMODULE m : modules) {
      wchar_t name[32768];
      const DWORD n = K32GetModuleFileNameExW(process, m, name, 32768);
      if (n > 0) out.push_back(str(fs::path(std::wstring(name, n))));
    }
  }
  CloseHandle(process);
  return out;
}

// The DLLs that the program loads at run time (hashing and random numbers,
// signatures, the socket provider), each planted beside the .exe and in a
// .local folder.
constexpr const char* kPlanted[] = {"bcrypt.dll", "wintrust.dll", "crypt32.dll", "mswsock.dll"};

std::string externalManifest() {
  std::string files;
  for (const char* name : kPlanted) files += "  <file name=\"" + std::string(name) + "\"/>\n";
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
         "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n"
         "  <assemblyIdentity type=\"win32\" name=\"Untergeschoben\" version=\"1.0.0.0\" "
         "processorArchitecture=\"amd64\"/>\n" +
         files + "</assembly>\n";
}

#endif

TEST(ManifestTest, AManifestAndDotLocalBesideTheExeAreNotUsed) {
#ifndef _WIN32
  GTEST_SKIP() << "a manifest beside the program means something only to Windows";
#else
  Machine m;
  m.state().setAdmin(true);
  m.placeProgram("Downloads");
  const fs::path program = u8(m.program());
  const fs::path folder = program.parent_path();
  const fs::path dotLocal = folder / (program.filename().wstring() + L".local");
  auto self = os::executablePath();
  ASSERT_TRUE(self.ok());
  const fs::path dll = u8(self.value()).parent_path() / "planted.dll";
  ASSERT_TRUE(fs::exists(dll)) << str(dll);
  fs::create_directories(dotLocal);
  for (const char* name : kPlanted) {
    fs::copy_file(dll, folder / name);
    fs::copy_file(dll, dotLocal / name);
  }
  {
    std::FILE* f = _wfopen((folder / (program.filename().wstring() + L".manifest")).c_str(), L"wb");
    ASSERT_NE(f, nullptr);
    const std::string text = externalManifest();
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }

  Instance run(m, {"-nobrowser"});
  Url url = openPage(run.urlLine());
  ASSERT_FALSE(url.token.empty()) << "the listener did not serve";
  EXPECT_EQ(http(url.host, "GET", "/api/scan", url.token).status, 200);
  const std::vector<std::string> modules = modulesOf(run.pid());
  EXPECT_EQ(http(url.host, "POST", "/api/quit", url.token).status, 200);
  ASSERT_TRUE(run.exit(10s).has_value());

  ASSERT_FALSE(modules.empty()) << "the system shows no modules of the program";
  bool bcrypt = false;
  const std::string inFolder = str(folder) + "\\";
  for (const std::string& module : modules) {
    const std::string name = str(u8(module).filename());
    if (text::equalFold(name, "bcrypt.dll")) bcrypt = true;
    if (text::equalFold(name, str(program.filename()))) continue;
    EXPECT_FALSE(text::equalFold(module.substr(0, inFolder.size()), inFolder))
        << module << " was loaded from beside the program";
  }
  EXPECT_TRUE(bcrypt) << "the program had not loaded bcrypt.dll when its modules were listed";
  for (const char* name : kPlanted) {
    EXPECT_FALSE(fs::exists(folder / (std::string(name) + ".loaded"))) << name;
    EXPECT_FALSE(fs::exists(dotLocal / (std::string(name) + ".loaded"))) << name;
  }
#endif
}

}  // namespace
}  // namespace e2e
