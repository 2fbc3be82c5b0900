// The same file by st_dev and st_ino. On the simulated machine the paths a
// test gives are the host's own, so a real symbolic link stands for a
// Windows junction.
#include <sys/stat.h>

#include "os/file_identity.h"

namespace os {

bool sameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode)) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

}  // namespace os
