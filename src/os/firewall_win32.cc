// The firewall's state from Windows' own firewall objects: NetFwPolicy2
// (INetFwPolicy2: the profiles in use, whether the firewall is on for each,
// Group Policy included) and NetFwProducts (INetFwProducts: the products
// registered with Windows, each with the rule categories it took over).
//
// The objects are made by the class factory of the DLL that serves them,
// loaded from the system folder (win32::loadSystemDll): FirewallAPI.dll, or
// hnetcfg.dll, their home before Windows 7 and under Wine. No registered
// class is looked up, so no registration the user can write (HKCU\Software
// \Classes) picks the code that runs here. The BSTR and VARIANT helpers of
// oleaut32.dll are bound at run time too; the .exe imports no DLL for this.
// COM is set up on the asking thread for the time of one question.
// clang-format off
#include <windows.h>
#include <netfw.h>
// clang-format on

#include <cstdio>

#include "os/firewall.h"
#include "os/win32.h"

namespace os {
namespace {

using win32::bind;
using win32::narrow;

// The classes, by the identifiers Windows gives them.
constexpr GUID kPolicy2Class = {
    0xe2b3c97f, 0x6ae1, 0x41ac, {0x81, 0x7a, 0xf6, 0xf9, 0x21, 0x66, 0xd7, 0xdd}};
constexpr GUID kProductsClass = {
    0xcc19079b, 0x8272, 0x4d73, {0xbb, 0x70, 0xcd, 0xb5, 0x33, 0x52, 0x7b, 0x61}};

// NET_FW_RULE_CATEGORY_FIREWALL: the product filters traffic by rules.
constexpr LONG kFirewallRules = 2;

struct Com {
  decltype(&CoInitializeEx) init = nullptr;
  decltype(&CoUninitialize) uninit = nullptr;
  bool loaded() const { return init && uninit; }
  void bindTo(HMODULE m) {
    bind(m, "CoInitializeEx", init);
    bind(m, "CoUninitialize", uninit);
  }
};

struct OleAut {
  decltype(&SysFreeString) freeString = nullptr;
  decltype(&SysStringLen) stringLen = nullptr;
  decltype(&VariantClear) clear = nullptr;
  decltype(&SafeArrayGetLBound) lower = nullptr;
  decltype(&SafeArrayGetUBound) upper = nullptr;
  decltype(&SafeArrayGetElement) element = nullptr;
  bool loaded() const { return freeString && stringLen && clear && lower && upper && element; }
  void bindTo(HMODULE m) {
    bind(m, "SysFreeString", freeString);
    bind(m, "SysStringLen", stringLen);
    bind(m, "VariantClear", clear);
    bind(m, "SafeArrayGetLBound", lower);
    bind(m, "SafeArrayGetUBound", upper);
    bind(m, "SafeArrayGetElement", element);
  }
};

// The class factory's function of the first of the firewall's DLLs that has one.
using GetClassObject = HRESULT(WINAPI*)(REFCLSID, REFIID, void**);
struct Factory {
  GetClassObject get = nullptr;
  bool loaded() const { return get != nullptr; }
  void bindTo(HMODULE m) { bind(m, "DllGetClassObject", get); }
};

const Factory& factory() {
  static const Factory f = [] {
    Factory found;
    for (const wchar_t* name : {L"FirewallAPI.dll", L"hnetcfg.dll"}) {
      if (HMODULE m = win32::loadSystemDll(name)) found.bindTo(m);
      if (found.loaded()) break;
    }
    return found;
  }();
  return f;
}

std::string hresultText(const char* what, HRESULT hr) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(hr));
  return std::string(what) + " (" + code + ")";
}

// An interface pointer, released once.
template <typename T>
struct Held {
  T* p = nullptr;
  ~Held() {
    if (p) p->Release();
  }
  T* operator->() const { return p; }
};

template <typename T>
Result<bool> make(const GUID& cls, Held<T>& out, const char* what) {
  IClassFactory* made = nullptr;
  HRESULT hr = factory().get(cls, __uuidof(IClassFactory), reinterpret_cast<void**>(&made));
  if (FAILED(hr) || !made) return fail(hresultText(what, hr));
  hr = made->CreateInstance(nullptr, __uuidof(T), reinterpret_cast<void**>(&out.p));
  made->Release();
  if (FAILED(hr) || !out.p) return fail(hresultText(what, hr));
  return true;
}

Status readPolicy(FirewallFacts& facts) {
  Held<INetFwPolicy2> policy;
  auto made = make(kPolicy2Class, policy, "Firewall-Richtlinie nicht verfügbar");
  if (!made.ok()) return Error{made.error()};
  LONG current = 0;
  HRESULT hr = policy->get_CurrentProfileTypes(&current);
  if (FAILED(hr)) return fail(hresultText("Aktive Netzwerkprofile nicht lesbar", hr));
  facts.current = uint32_t(current) & (kDomainProfile | kPrivateProfile | kPublicProfile);
  for (uint32_t bit : {kDomainProfile, kPrivateProfile, kPublicProfile}) {
    VARIANT_BOOL on = VARIANT_FALSE;
    hr = policy->get_FirewallEnabled(NET_FW_PROFILE_TYPE2(bit), &on);
    if (FAILED(hr)) return fail(hresultText("Firewall-Zustand nicht lesbar", hr));
    if (on != VARIANT_FALSE) facts.enabled |= bit;
  }
  NET_FW_MODIFY_STATE state = NET_FW_MODIFY_STATE_OK;
  hr = policy->get_LocalPolicyModifyState(&state);
  facts.groupPolicy = SUCCEEDED(hr) && state == NET_FW_MODIFY_STATE_GP_OVERRIDE;
  return {};
}

// Whether the categories a product took over (a VARIANT holding an array of
// VARIANTs or LONGs) include the firewall's rules.
bool ownsRules(const OleAut& ole, VARIANT& categories) {
  if (!(categories.vt & VT_ARRAY) || !categories.parray) return false;
  const VARTYPE item = categories.vt & VT_TYPEMASK;
  LONG lo = 0, hi = -1;
  if (FAILED(ole.lower(categories.parray, 1, &lo)) || FAILED(ole.upper(categories.parray, 1, &hi)))
    return false;
  for (LONG i = lo; i <= hi; ++i) {
    LONG value = -1;
    if (item == VT_VARIANT) {
      VARIANT v = {};  // VT_EMPTY
      if (SUCCEEDED(ole.element(categories.parray, &i, &v)) && v.vt == VT_I4) value = v.lVal;
      ole.clear(&v);
    } else if (item == VT_I4) {
      ole.element(categories.parray, &i, &value);
    }
    if (value == kFirewallRules) return true;
  }
  return false;
}

Status readOwners(const OleAut& ole, FirewallFacts& facts) {
  Held<INetFwProducts> products;
  auto made = make(kProductsClass, products, "Liste der Sicherheitsprodukte nicht verfügbar");
  if (!made.ok()) return Error{made.error()};
  LONG count = 0;
  HRESULT hr = products->get_Count(&count);
  if (FAILED(hr)) return fail(hresultText("Sicherheitsprodukte nicht lesbar", hr));
  for (LONG i = 0; i < count; ++i) {
    Held<INetFwProduct> product;
    hr = products->Item(i, &product.p);
    if (FAILED(hr) || !product.p) return fail(hresultText("Sicherheitsprodukt nicht lesbar", hr));
    VARIANT categories = {};  // VT_EMPTY
    hr = product->get_RuleCategories(&categories);
    const bool owns = SUCCEEDED(hr) && ownsRules(ole, categories);
    ole.clear(&categories);
    if (FAILED(hr)) return fail(hresultText("Regelkategorien nicht lesbar", hr));
    if (!owns) continue;
    BSTR name = nullptr;
    hr = product->get_DisplayName(&name);
    facts.ruleOwners.push_back(SUCCEEDED(hr) && name ? narrow(name, ole.stringLen(name))
                                                     : "ein anderes Sicherheitsprogramm");
    if (name) ole.freeString(name);
  }
  return {};
}

}  // namespace

Result<FirewallFacts> readFirewall() {
  const Com& com = win32::systemDllFunctions<Com>(L"ole32.dll");
  const OleAut& ole = win32::systemDllFunctions<OleAut>(L"oleaut32.dll");
  if (!com.loaded() || !ole.loaded() || !factory().loaded()) {
    return fail("Die Firewall-Schnittstelle von Windows fehlt");
  }
  const HRESULT init = com.init(nullptr, COINIT_MULTITHREADED);
  FirewallFacts facts;
  Status st = readPolicy(facts);
  if (st.ok()) st = readOwners(ole, facts);
  if (SUCCEEDED(init)) com.uninit();
  if (!st.ok()) return Error{st.error()};
  return facts;
}

}  // namespace os
