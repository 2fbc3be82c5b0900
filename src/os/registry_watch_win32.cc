// Changes below a registry key, through RegNotifyChangeKeyValue: the system
// signals an event once per arming, so each wait that saw a change arms the
// watch again before it returns. Arming and waiting happen on the caller's
// thread; a watch belongs to one thread at a time.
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

}  // namespace os
