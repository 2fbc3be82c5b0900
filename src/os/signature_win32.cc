// Authenticode on Windows: WinVerifyTrust on the file's embedded signature,
// else on the system catalog that lists the file's hash (most of Windows' own
// files are signed only there). wintrust.dll and crypt32.dll come from
// win32::loadSystemDll.
// clang-format off
#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <softpub.h>
#include <mscat.h>
// clang-format on

#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "os/signature.h"
#include "os/win32.h"

namespace os {
namespace {

using win32::bind;
using win32::narrow;
using win32::ScopedHandle;
using win32::wide;

struct Verifier {
  decltype(&WinVerifyTrust) verifyTrust = nullptr;
  decltype(&WTHelperProvDataFromStateData) provData = nullptr;
  decltype(&WTHelperGetProvSignerFromChain) provSigner = nullptr;
  decltype(&CryptCATAdminAcquireContext2) acquireContext = nullptr;
  // SHA-1 only; for systems whose function above cannot (Wine 8: a stub).
  decltype(&CryptCATAdminAcquireContext) acquireSha1 = nullptr;
  decltype(&CryptCATAdminReleaseContext) releaseContext = nullptr;
  decltype(&CryptCATAdminCalcHashFromFileHandle2) calcHash = nullptr;
  // SHA-1 only; for systems without the one above (Wine 8 has none).
  decltype(&CryptCATAdminCalcHashFromFileHandle) calcSha1 = nullptr;
  decltype(&CryptCATAdminEnumCatalogFromHash) enumCatalog = nullptr;
  decltype(&CryptCATCatalogInfoFromContext) catalogInfo = nullptr;
  decltype(&CryptCATAdminReleaseCatalogContext) releaseCatalog = nullptr;
  decltype(&CertGetNameStringW) certName = nullptr;

  bool loaded() const { return verifyTrust && provData && provSigner && certName; }
  bool catalogs() const {
    return (acquireContext || acquireSha1) && releaseContext && (calcHash || calcSha1) &&
           enumCatalog && catalogInfo && releaseCatalog;
  }
  // wintrust.dll's functions from `trust`, and the one of crypt32.dll.
  void bindTo(HMODULE trust) {
    bind(trust, "WinVerifyTrust", verifyTrust);
    bind(trust, "WTHelperProvDataFromStateData", provData);
    bind(trust, "WTHelperGetProvSignerFromChain", provSigner);
    bind(trust, "CryptCATAdminAcquireContext2", acquireContext);
    bind(trust, "CryptCATAdminAcquireContext", acquireSha1);
    bind(trust, "CryptCATAdminReleaseContext", releaseContext);
    bind(trust, "CryptCATAdminCalcHashFromFileHandle2", calcHash);
    bind(trust, "CryptCATAdminCalcHashFromFileHandle", calcSha1);
    bind(trust, "CryptCATAdminEnumCatalogFromHash", enumCatalog);
    bind(trust, "CryptCATCatalogInfoFromContext", catalogInfo);
    bind(trust, "CryptCATAdminReleaseCatalogContext", releaseCatalog);
    if (HMODULE crypt = win32::loadSystemDll(L"crypt32.dll")) {
      bind(crypt, "CertGetNameStringW", certName);
    }
  }
};

const Verifier& verifier() { return win32::systemDllFunctions<Verifier>(L"wintrust.dll"); }

// What WinVerifyTrust's answer means for the page.
enum class Verdict { trusted, untrusted, broken, noSignature, unknown };

Verdict classify(LONG status) {
  const auto code = static_cast<uint32_t>(status);
  switch (code) {
    case 0:
      return Verdict::trusted;
    case 0x800B0100:  // TRUST_E_NOSIGNATURE
    case 0x800B0003:  // TRUST_E_SUBJECT_FORM_UNKNOWN: no kind of signed file
    case 0x800B0001:  // TRUST_E_PROVIDER_UNKNOWN
      return Verdict::noSignature;
    case 0x800B0108:  // CERT_E_MALFORMED
      return Verdict::broken;
    case 0x800B0004:  // TRUST_E_SUBJECT_NOT_TRUSTED
    case 0x80096005:  // TRUST_E_TIME_STAMP
    case 0x80092010:  // CRYPT_E_REVOKED
    case 0x80092026:  // CRYPT_E_SECURITY_SETTINGS: refused by the machine's policy
      return Verdict::untrusted;
    default:
      break;
  }
  // CERT_E_* and TRUST_E_EXPLICIT_DISTRUST: the chain, not the file.
  if ((code & 0xFFFFFF00u) == 0x800B0100u) return Verdict::untrusted;
  // The rest of the trust and crypto facilities: the signature does not
  // hold (TRUST_E_BAD_DIGEST, a damaged signature block, ...).
  if ((code & 0xFFFF0000u) == 0x800B0000u || (code & 0xFFFF0000u) == 0x80090000u)
    return Verdict::broken;
  return Verdict::unknown;
}

CRYPT_PROVIDER_SGNR* firstSigner(const Verifier& v, HANDLE state) {
  CRYPT_PROVIDER_DATA* data = v.provData(state);
  return data == nullptr ? nullptr : v.provSigner(data, 0, FALSE, 0);
}

// Whether the first signer's chain reaches a root that the machine trusts.
// A trust provider that answers success for a chain that stops short (Wine
// 8 does, for a signer whose issuer is nowhere to be found) does not make
// the file trusted.
bool chainComplete(const Verifier& v, HANDLE state) {
  CRYPT_PROVIDER_SGNR* signer = firstSigner(v, state);
  if (signer == nullptr || signer->pChainContext == nullptr) return true;
  const DWORD errors = signer->pChainContext->TrustStatus.dwErrorStatus;
  return (errors & (CERT_TRUST_IS_PARTIAL_CHAIN | CERT_TRUST_IS_UNTRUSTED_ROOT |
                    CERT_TRUST_IS_EXPLICIT_DISTRUST)) == 0;
}

// The signer of a verified file: the leaf certificate of the first signer.
std::string signerName(const Verifier& v, HANDLE state) {
  CRYPT_PROVIDER_SGNR* signer = firstSigner(v, state);
  if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr ||
      signer->pasCertChain[0].pCert == nullptr)
    return "";
  PCCERT_CONTEXT cert = signer->pasCertChain[0].pCert;
  DWORD n = v.certName(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  if (n <= 1) return "";
  std::wstring name(n, L'\0');
  n = v.certName(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), n);
  return n > 1 ? narrow(name.data(), n - 1) : "";
}

// One WinVerifyTrust run over `data` (its union already filled in), with no
// network and no window; the state is closed again before it returns.
Signature verify(const Verifier& v, WINTRUST_DATA& data, Verdict& verdict) {
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  data.cbStruct = sizeof data;
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
  const LONG status = v.verifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  verdict = classify(status);
  if (verdict == Verdict::trusted && !chainComplete(v, data.hWVTStateData))
    verdict = Verdict::untrusted;
  Signature out;
  if (verdict == Verdict::trusted) {
    out.kind = SignatureKind::trusted;
    out.signer = signerName(v, data.hWVTStateData);
  } else if (verdict == Verdict::untrusted) {
    out.kind = SignatureKind::untrusted;
  } else if (verdict == Verdict::broken) {
    out.kind = SignatureKind::broken;
  }
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  v.verifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
  return out;
}

Signature embedded(const Verifier& v, HANDLE file, const std::wstring& path, Verdict& verdict) {
  WINTRUST_FILE_INFO info{};
  info.cbStruct = sizeof info;
  info.pcwszFilePath = path.c_str();
  info.hFile = file;
  WINTRUST_DATA data{};
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &info;
  return verify(v, data, verdict);
}

std::wstring upperHex(const std::vector<BYTE>& bytes) {
  static const wchar_t digits[] = L"0123456789ABCDEF";
  std::wstring out;
  for (BYTE b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 15];
  }
  return out;
}

// The file's hash as the catalogs of the context's algorithm list it; empty
// when it cannot be computed.
std::vector<BYTE> catalogHash(const Verifier& v, HCATADMIN admin, HANDLE file, bool sha1) {
  auto calc = [&](DWORD* size, BYTE* out) {
    SetFilePointer(file, 0, nullptr, FILE_BEGIN);
    return v.calcHash ? v.calcHash(admin, file, size, out, 0) : v.calcSha1(file, size, out, 0);
  };
  if (!v.calcHash && !sha1) return {};
  DWORD size = 0;
  (void)calc(&size, nullptr);  // asks for the size only
  if (size == 0) return {};
  std::vector<BYTE> hash(size);
  if (!calc(&size, hash.data())) return {};
  hash.resize(size);
  return hash;
}

// A catalog context for `algorithm`, or null.
HCATADMIN catalogContext(const Verifier& v, const wchar_t* algorithm, bool sha1) {
  static const GUID driverAction = DRIVER_ACTION_VERIFY;
  HCATADMIN admin = nullptr;
  if (v.acquireContext && v.acquireContext(&admin, &driverAction, algorithm, nullptr, 0))
    return admin;
  if (sha1 && v.acquireSha1 && v.acquireSha1(&admin, &driverAction, 0)) return admin;
  return nullptr;
}

// The signature of the system catalog that lists the file, with the newer
// hash first; notSigned when the catalogs were searched and none lists it,
// unknown when they could not be searched at all.
Signature fromCatalog(const Verifier& v, HANDLE file, const std::wstring& path) {
  bool searched = false;
  for (const wchar_t* algorithm : {BCRYPT_SHA256_ALGORITHM, BCRYPT_SHA1_ALGORITHM}) {
    const bool sha1 = std::wstring_view(algorithm) == BCRYPT_SHA1_ALGORITHM;
    HCATADMIN admin = catalogContext(v, algorithm, sha1);
    if (admin == nullptr) continue;
    std::vector<BYTE> hash = catalogHash(v, admin, file, sha1);
    searched = searched || !hash.empty();
    HCATINFO catalog = hash.empty() ? nullptr
                                    : v.enumCatalog(admin, hash.data(),
                                                    static_cast<DWORD>(hash.size()), 0, nullptr);
    if (catalog == nullptr) {
      v.releaseContext(admin, 0);
      continue;
    }
    Signature out{SignatureKind::broken, ""};
    CATALOG_INFO ci{};
    ci.cbStruct = sizeof ci;
    if (v.catalogInfo(catalog, &ci, 0)) {
      const std::wstring tag = upperHex(hash);
      WINTRUST_CATALOG_INFO info{};
      info.cbStruct = sizeof info;
      info.pcwszCatalogFilePath = ci.wszCatalogFile;
      info.pcwszMemberTag = tag.c_str();
      info.pcwszMemberFilePath = path.c_str();
      info.hMemberFile = file;
      info.pbCalculatedFileHash = hash.data();
      info.cbCalculatedFileHash = static_cast<DWORD>(hash.size());
      info.hCatAdmin = admin;
      WINTRUST_DATA data{};
      data.dwUnionChoice = WTD_CHOICE_CATALOG;
      data.pCatalog = &info;
      Verdict verdict;
      out = verify(v, data, verdict);
      if (verdict == Verdict::noSignature) out.kind = SignatureKind::broken;
    }
    v.releaseCatalog(admin, catalog, 0);
    v.releaseContext(admin, 0);
    return out;
  }
  if (!searched) return {};
  return {SignatureKind::notSigned, ""};
}

}  // namespace

namespace {

// Whether the open file lies on a remote volume, asked of its handle: the
// path may have led there through a link. The drive `checked` is known to
// be local already.
bool remoteHandle(HANDLE file, const std::string& checked) {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetFinalPathNameByHandleW(file, buf.data(), static_cast<DWORD>(buf.size()),
                                              FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (n == 0) return true;  // no path to judge by: taken as remote
    if (n < buf.size()) {
      buf.resize(n);
      break;
    }
    buf.resize(n + 1);
  }
  const PathVolume volume = pathVolume(narrow(buf));
  if (volume.kind != PathVolume::Kind::drive) return true;
  if (CompareStringOrdinal(wide(volume.root).c_str(), -1, wide(checked).c_str(), -1, TRUE) ==
      CSTR_EQUAL) {
    return false;
  }
  return GetDriveTypeW(wide(volume.root).c_str()) == DRIVE_REMOTE;
}

class Win32SignedFile : public SignedFile {
 public:
  Win32SignedFile(HANDLE file, std::wstring path, FileStamp stamp)
      : file_(file), path_(std::move(path)), stamp_(stamp) {}

  const FileStamp& stamp() const override { return stamp_; }

  Signature check() override {
    const Verifier& v = verifier();
    if (!v.loaded()) return {};
    Verdict verdict;
    Signature own = embedded(v, file_.get(), path_, verdict);
    if (verdict != Verdict::noSignature) return own;
    if (!v.catalogs()) return {};
    return fromCatalog(v, file_.get(), path_);
  }

 private:
  ScopedHandle file_;
  std::wstring path_;
  FileStamp stamp_;
};

}  // namespace

Result<std::unique_ptr<SignedFile>> SignedFile::open(const std::string& path) {
  // Decided by the path before anything is opened: opening a file on a
  // share already authenticates this process to its server.
  const PathVolume volume = pathVolume(path);
  if (volume.kind != PathVolume::Kind::drive) return fail(path + ": kein lokales Laufwerk");
  if (GetDriveTypeW(wide(volume.root).c_str()) == DRIVE_REMOTE) {
    return fail(path + ": Netzlaufwerk");
  }
  const std::wstring wpath = wide(path);
  // Shared with readers only: a writer, a rename or a delete waits until the
  // check is done, and one that holds the file already keeps it from being
  // opened.
  ScopedHandle file(CreateFileW(wpath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return fail(path + ": " + win32::systemError(GetLastError()));
  if (remoteHandle(file.get(), volume.root)) return fail(path + ": Netzlaufwerk");
  BY_HANDLE_FILE_INFORMATION info;
  if (!GetFileInformationByHandle(file.get(), &info)) {
    return fail(path + ": " + win32::systemError(GetLastError()));
  }
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return fail(path + ": keine Datei");
  FileStamp stamp;
  stamp.size = (static_cast<int64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  stamp.written = (static_cast<int64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                  info.ftLastWriteTime.dwLowDateTime;
  stamp.volume = info.dwVolumeSerialNumber;
  stamp.id = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return std::unique_ptr<SignedFile>(new Win32SignedFile(file.release(), wpath, stamp));
}

Signature checkSignature(const std::string& path) {
  auto file = SignedFile::open(path);
  return file.ok() ? file.value()->check() : Signature{};
}

}  // namespace os
