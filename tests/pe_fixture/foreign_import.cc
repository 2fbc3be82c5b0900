// A program that imports bcrypt.dll statically, as the product once did: the
// import check of tests/pe_check.sh must refuse it.
#include <windows.h>
// after windows.h, whose types it uses
#include <bcrypt.h>

int main() {
  unsigned char byte = 0;
  return BCryptGenRandom(nullptr, &byte, 1, BCRYPT_USE_SYSTEM_PREFERRED_RNG) == 0 ? 0 : 1;
}
