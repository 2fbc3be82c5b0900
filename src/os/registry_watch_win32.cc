// Changes below a registry key, through RegNotifyChangeKeyValue: the system
// signals an event once per arming, so each wait that saw a change arms the
// watch again before it returns. Arming and waiting happen on the caller's
// thread; a watch belongs to one thread at a time. Beside it, the time a key
// was last written.
#include "os/registry_watch.h"
#include "os/win32.h"

namespace os {
namespace {

using win32::ScopedHandle;
using win32::systemError;

constexpr DWORD kFilter = REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET;

class Win32RegistryWatch : public RegistryWatch {
 public:
  Win32RegistryWatch(HKEY key, HANDLE event) : key_(key), event_(event) {}
  ~Win32RegistryWatch() override { RegCloseKey(key_); }

  Status arm() {
    const LONG rc = RegNotifyChangeKeyValue(key_, TRUE, kFilter, event_.get(), TRUE);
    if (rc != ERROR_SUCCESS) return fail("Registrierung nicht beobachtbar: " + systemError(rc));
    return {};
  }

  Result<bool> wait(std::chrono::milliseconds limit) override {
    const DWORD ms = limit.count() >= INFINITE ? INFINITE - 1 : DWORD(limit.count());
    switch (WaitForSingleObject(event_.get(), ms)) {
      case WAIT_TIMEOUT:
        return false;
      case WAIT_OBJECT_0: {
        Status armed = arm();  // an auto-reset event: signalled again only when armed
        if (!armed.ok()) return Error{armed.error()};
        return true;
      }
      default:
        return fail("Warten auf die Registrierung fehlgeschlagen: " + systemError(GetLastError()));
    }
  }

 private:
  HKEY key_;
  ScopedHandle event_;
};

}  // namespace

Result<std::unique_ptr<RegistryWatch>> RegistryWatch::open(const std::string& path) {
  HKEY key = nullptr;
  const LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, win32::wide(path).c_str(), 0, KEY_NOTIFY, &key);
  if (rc != ERROR_SUCCESS) {
    return fail("Registrierungsschlüssel nicht lesbar: " + systemError(rc));
  }
  HANDLE event = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!event) {
    const DWORD code = GetLastError();
    RegCloseKey(key);
    return fail("Ereignis nicht angelegt: " + systemError(code));
  }
  auto watch = std::make_unique<Win32RegistryWatch>(key, event);
  Status armed = watch->arm();
  if (!armed.ok()) return Error{armed.error()};
  return std::unique_ptr<RegistryWatch>(std::move(watch));
}

Result<std::chrono::system_clock::time_point> registryKeyWritten(const std::string& path) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_LOCAL_MACHINE, win32::wide(path).c_str(), 0, KEY_QUERY_VALUE, &key);
  if (rc != ERROR_SUCCESS) {
    return fail("Registrierungsschlüssel nicht lesbar: " + systemError(rc));
  }
  FILETIME written{};
  rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                        nullptr, nullptr, &written);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) {
    return fail("Registrierungsschlüssel nicht lesbar: " + systemError(rc));
  }
  // 100-ns steps since 1601-01-01 UTC; whole microseconds since 1970 fit the
  // system clock of every build.
  constexpr uint64_t k1601To1970 = 116444736000000000ULL;
  const uint64_t ticks = uint64_t(written.dwHighDateTime) << 32 | written.dwLowDateTime;
  if (ticks < k1601To1970) return fail("Registrierungsschlüssel ohne gültige Zeit");
  using namespace std::chrono;
  return system_clock::time_point(
      duration_cast<system_clock::duration>(microseconds((ticks - k1601To1970) / 10)));
}

}  // namespace os
