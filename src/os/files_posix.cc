// Paths and files on POSIX systems: '/' between the parts.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/files.h"
#include "os/posix.h"
#include "os/process.h"

namespace os {
namespace {

using posix::errnoText;

}  // namespace

// Joins paths as plain text and puts thin wrappers around POSIX file calls. A failed call comes
// back as false, -1 or a Status, and the Status names the path along with the errno text. The only
// thing that outlives a call is the descriptor from AppendFile::open, which the PosixAppendFile
// then owns and closes.
char pathSeparator() { return '/'; }

std::string joinPath(const std::string& a, const std::string& b) {
  if (a.empty()) return b;
  std::string head = a;
  while (head.size() > 1 && head.back() == '/') head.pop_back();
  size_t start = b.find_first_not_of('/');
  std::string tail = start == std::string::npos ? "" : b.substr(start);
  // The root already ends in its separator: "/" and "b" give "/b", where the next line would give
  // "//b".
  if (head == "/") return head + tail;
  return tail.empty() ? head : head + "/" + tail;
}

std::string tempDir() {
  std::string t = getEnv("TMPDIR");
  if (t.empty()) t = "/tmp";
  while (t.size() > 1 && t.back() == '/') t.pop_back();
  return t;
}

bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

int64_t fileSize(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

Status removeFile(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail(path + ": " + errnoText(errno));
  return {};
}

Status makeDirs(const std::string& path) {
  if (path.empty()) return fail("leerer Ordnername");
  // Starting at 1 steps over a leading '/', so "/a/b" tries "/a" and then "/a/b".
  for (size_t pos = 1;; ++pos) {
    pos = path.find('/', pos);
    std::string part = path.substr(0, pos);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      return fail(part + ": " + errnoText(errno));
    }
    if (pos == std::string::npos) break;
  }
  // mkdir also reports EEXIST for a plain file of that name, so only this check proves that the
  // path is a folder.
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return fail(path + ": kein Ordner");
  }
  return {};
}

namespace {

class PosixAppendFile : public AppendFile {
 public:
  explicit PosixAppendFile(int fd) : fd_(fd) {}
  ~PosixAppendFile() override { ::close(fd_); }
  bool write(std::string_view bytes) override {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    // A short write counts as failure, though the bytes already written stay in the file.
    return n == static_cast<ssize_t>(bytes.size());
  }

 private:
  int fd_;
};

}  // namespace

Result<std::unique_ptr<AppendFile>> AppendFile::open(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return fail(path + ": " + errnoText(errno));
  return std::unique_ptr<AppendFile>(new PosixAppendFile(fd));
}

}  // namespace os
