// Randomness and hashing on Windows, both from the system's cryptography
// library (bcrypt.dll).
// clang-format off
#include <windows.h>
#include <bcrypt.h>
// clang-format on

#include "os/crypto.h"
#include "os/win32.h"

namespace os {
namespace {

using win32::bind;

// The functions of bcrypt.dll (win32::systemDllFunctions).
struct Bcrypt {
  // decltype takes each signature from bcrypt.h without referring to the function itself, so these
  // pointers need no import of bcrypt.dll at link time.
  decltype(&BCryptGenRandom) genRandom = nullptr;
  decltype(&BCryptOpenAlgorithmProvider) openAlgorithm = nullptr;
  decltype(&BCryptCloseAlgorithmProvider) closeAlgorithm = nullptr;
  decltype(&BCryptCreateHash) createHash = nullptr;
  decltype(&BCryptHashData) hashData = nullptr;
  decltype(&BCryptFinishHash) finishHash = nullptr;
  decltype(&BCryptDestroyHash) destroyHash = nullptr;
  // One missing function makes the whole table unusable: randomBytes fails too when only a hash
  // function is absent.
  bool loaded() const {
    return genRandom && openAlgorithm && closeAlgorithm && createHash && hashData && finishHash &&
           destroyHash;
  }
  void bindTo(HMODULE m) {
    bind(m, "BCryptGenRandom", genRandom);
    bind(m, "BCryptOpenAlgorithmProvider", openAlgorithm);
    bind(m, "BCryptCloseAlgorithmProvider", closeAlgorithm);
    bind(m, "BCryptCreateHash", createHash);
    bind(m, "BCryptHashData", hashData);
    bind(m, "BCryptFinishHash", finishHash);
    bind(m, "BCryptDestroyHash", destroyHash);
  }
};

const Bcrypt& bcrypt() { return win32::systemDllFunctions<Bcrypt>(L"bcrypt.dll"); }

}  // namespace

Status randomBytes(uint8_t* out, size_t size) {
  const Bcrypt& b = bcrypt();
  if (!b.loaded()) return fail("Zufallsquelle: bcrypt.dll nicht geladen");
  // The null algorithm handle is valid only together with BCRYPT_USE_SYSTEM_PREFERRED_RNG; no
  // provider has to be opened or closed here.
  NTSTATUS st =
      b.genRandom(nullptr, out, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  // NTSTATUS is signed, so the text shows 0xC000000D as -1073741811.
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
    // With no buffer given for the hash object, the library allocates it, and destroyHash frees
    // it.
    if (b.createHash(alg, &hash, nullptr, 0, nullptr, 0, 0) == 0) {
      // The parameter type is not const, but the input is only read.
      b.hashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(data.data())),
                 static_cast<ULONG>(data.size()), 0);
      // The size passed must be exactly the hash length, 20 bytes for SHA-1.
      b.finishHash(hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
      b.destroyHash(hash);
    }
    // The provider is closed after the hash made from it is destroyed, and only if it was opened.
    b.closeAlgorithm(alg, 0);
  }
  return digest;
}

}  // namespace os
