// Randomness and hashing on POSIX systems: the kernel's random source
// (getrandom) and OpenSSL's SHA-1.
#include <errno.h>
#include <openssl/evp.h>
#include <sys/random.h>

#include "os/crypto.h"
#include "os/posix.h"

namespace os {
namespace {

using posix::errnoText;

}  // namespace

Status randomBytes(uint8_t* out, size_t size) {
  while (size > 0) {
    ssize_t n = ::getrandom(out, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return fail("Zufallsquelle: " + errnoText(errno));
    out += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

std::array<uint8_t, 20> sha1(std::string_view data) {
  std::array<uint8_t, 20> digest{};
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), digest.data(), &len, EVP_sha1(), nullptr);
  return digest;
}

}  // namespace os
