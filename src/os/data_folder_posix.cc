// The data folder on POSIX systems: the folder opened with O_NOFOLLOW and
// O_DIRECTORY, and every file opened relative to that descriptor with
// O_NOFOLLOW and checked with fstat. Opening relative to the folder, by a
// bare name, is what keeps a file inside it.
#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "os/data_folder.h"
#include "os/data_folder_names.h"
#include "os/files.h"
#include "os/posix.h"

namespace os {
namespace {

using data_folder::checkName;
using posix::errnoText;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// A folder of the machine: owned by this process's user or root, and no
// group or other write bit.
Status machineFolderRules(const struct stat& st, const std::string& path) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return data_folder::foreignOwner(path);
  if (st.st_mode & (S_IWGRP | S_IWOTH)) return data_folder::othersMayWrite(path);
  return {};
}

// A file of the folder as it stands at its name, without following a link.
Status checkStat(const struct stat& st, const std::string& path) {
  if (S_ISLNK(st.st_mode)) return data_folder::linkRefused(path);
  if (!S_ISREG(st.st_mode)) return data_folder::notAFile(path);
  if (st.st_nlink != 1) return data_folder::hardLinkRefused(path);
  return {};
}

class FolderAppendFile : public AppendFile {
 public:
  explicit FolderAppendFile(int fd) : fd_(fd) {}
  bool write(std::string_view bytes) override {
    ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    return n == static_cast<ssize_t>(bytes.size());
  }

 private:
  Descriptor fd_;
};

class FlockHold : public DataFolder::Hold {
 public:
  explicit FlockHold(int fd) : fd_(fd) {}  // closing the descriptor ends the lock

 private:
  Descriptor fd_;
};

class PosixDataFolder : public DataFolder {
 public:
  PosixDataFolder(std::string path, int fd) : path_(std::move(path)), folder_(fd) {}

  const std::string& path() const override { return path_; }

  Result<std::unique_ptr<AppendFile>> openAppend(const std::string& name,
                                                 int64_t maxSize) override {
    bool missing = false;
    auto fd = openFile(name, O_WRONLY | O_APPEND | O_CREAT, &missing);
    if (!fd.ok()) return fd.error();
    Descriptor file(fd.value());
    struct stat st;
    if (::fstat(file.get(), &st) != 0) return fail(shown(name) + ": " + errnoText(errno));
    if (st.st_size > maxSize && ::ftruncate(file.get(), 0) != 0) {
      return fail(shown(name) + ": " + errnoText(errno));
    }
    return std::unique_ptr<AppendFile>(new FolderAppendFile(file.release()));
  }

  Result<std::unique_ptr<Hold>> hold(const std::string& name) override {
    bool missing = false;
    auto fd = openFile(name, O_RDWR | O_CREAT, &missing);
    if (!fd.ok()) return fd.error();
    Descriptor file(fd.value());
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
      return fail(shown(name) + ": " + errnoText(errno));
    }
    return std::unique_ptr<Hold>(new FlockHold(file.release()));
  }

  Result<std::optional<std::string>> read(const std::string& name, size_t maxSize) override {
    bool missing = false;
    auto fd = openFile(name, O_RDONLY, &missing);
    if (missing) return std::optional<std::string>();
    if (!fd.ok()) return fd.error();
    Descriptor file(fd.value());
    auto readSome = [&](char* buf, size_t size) -> Result<size_t> {
      for (;;) {
        ssize_t n = ::read(file.get(), buf, size);
        if (n >= 0) return static_cast<size_t>(n);
        if (errno != EINTR) return fail(shown(name) + ": " + errnoText(errno));
      }
    };
    return data_folder::readBounded(readSome, maxSize);
  }

  Status replace(const std::string& name, std::string_view content) override {
    if (Status st = checkName(name); !st.ok()) return st;
    const std::string temp = data_folder::temporaryName(name, data_folder::uniqueText(::getpid()));
    Descriptor file(::openat(folder_.get(), temp.c_str(),
                             O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (file.get() < 0) return fail(shown(temp) + ": " + errnoText(errno));
    Status st = writeAll(file.get(), content, temp);
    if (st.ok() && ::fsync(file.get()) != 0) st = fail(shown(temp) + ": " + errnoText(errno));
    if (st.ok()) st = checkExisting(name, false);
    if (st.ok() && ::renameat(folder_.get(), temp.c_str(), folder_.get(), name.c_str()) != 0) {
      st = fail(shown(name) + ": " + errnoText(errno));
    }
    if (!st.ok()) {
      ::unlinkat(folder_.get(), temp.c_str(), 0);
      return st;
    }
    ::fsync(folder_.get());  // the rename itself reaches the disk
    return {};
  }

  Status rename(const std::string& from, const std::string& to) override {
    if (Status st = checkExisting(from, true); !st.ok()) return st;
    if (Status st = checkExisting(to, false); !st.ok()) return st;
    // A rename moves the name itself and never follows a link, so the checks
    // above, made a moment before, cannot be turned against another file.
    if (::renameat(folder_.get(), from.c_str(), folder_.get(), to.c_str()) != 0) {
      return fail(shown(from) + ": " + errnoText(errno));
    }
    ::fsync(folder_.get());
    return {};
  }

 private:
  std::string shown(const std::string& name) const { return joinPath(path_, name); }

  // Opens `name` relative to the folder and checks what was opened. A FIFO
  // planted under the name must not block the open: O_NONBLOCK, cleared
  // once the file is known to be a plain one.
  Result<int> openFile(const std::string& name, int flags, bool* missing) {
    if (Status st = checkName(name); !st.ok()) return st.error();
    Descriptor fd(::openat(folder_.get(), name.c_str(),
                           flags | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0600));
    if (fd.get() < 0) {
      const int err = errno;
      if (err == ELOOP) return data_folder::linkRefused(shown(name));
      *missing = err == ENOENT;
      return fail(shown(name) + ": " + errnoText(err));
    }
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return fail(shown(name) + ": " + errnoText(errno));
    if (Status s = checkStat(st, shown(name)); !s.ok()) return s.error();
    ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK);
    return fd.release();
  }

  // Checks the file at `name` as it stands; a missing one passes unless
  // `required`.
  Status checkExisting(const std::string& name, bool required) {
    if (Status st = checkName(name); !st.ok()) return st;
    struct stat st;
    if (::fstatat(folder_.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT && !required) return {};
      return fail(shown(name) + ": " + errnoText(errno));
    }
    return checkStat(st, shown(name));
  }

  Status writeAll(int fd, std::string_view bytes, const std::string& name) {
    while (!bytes.empty()) {
      ssize_t n = ::write(fd, bytes.data(), bytes.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return fail(shown(name) + ": " + errnoText(n < 0 ? errno : EIO));
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  std::string path_;
  Descriptor folder_;
};

}  // namespace

Result<std::unique_ptr<DataFolder>> DataFolder::open(const std::string& path, Kind kind) {
  // Only the folder itself is made: a parent that is missing stays missing.
  // The parent is the user's; only the folder's own name must not be a link.
  if (kind != Kind::kMachineRead &&
      ::mkdir(path.c_str(), kind == Kind::kMachine ? 0755 : 0700) != 0 && errno != EEXIST) {
    return fail(path + ": " + errnoText(errno));
  }
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    const int err = errno;
    if (err == ELOOP) return data_folder::linkRefused(path);
    return fail(path + ": " + errnoText(err));
  }
  if (kind != Kind::kUser) {
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) return fail(path + ": " + errnoText(errno));
    if (Status s = machineFolderRules(st, path); !s.ok()) return s.error();
  }
  return std::unique_ptr<DataFolder>(new PosixDataFolder(path, fd.release()));
}

Result<std::string> DataFolder::setAsideForeign(const std::string& path) {
  std::string trimmed = path;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
  const size_t cut = trimmed.find_last_of('/');
  if (cut == std::string::npos) return fail(path + ": kein vollständiger Pfad");
  const std::string parentPath = cut == 0 ? "/" : trimmed.substr(0, cut);
  const std::string leaf = trimmed.substr(cut + 1);
  if (Status st = checkName(leaf); !st.ok()) return st.error();
  Descriptor parent(::open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent.get() < 0) return fail(path + ": " + errnoText(errno));
  // What stands at the name, without following a link: a link or anything
  // but a folder is foreign as it is; a folder must fail the rules.
  struct stat before;
  if (::fstatat(parent.get(), leaf.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail(path + ": " + errnoText(errno));
  }
  if (S_ISDIR(before.st_mode)) {
    Descriptor fd(
        ::openat(parent.get(), leaf.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) return fail(path + ": " + errnoText(errno));
    if (::fstat(fd.get(), &before) != 0) return fail(path + ": " + errnoText(errno));
    if (machineFolderRules(before, path).ok()) return data_folder::passesTheRules(path);
  }
  const std::string aside =
      data_folder::foreignName(leaf, data_folder::uniqueText(static_cast<uint64_t>(::getpid())));
  // renameat moves the name and never follows a link; RENAME_NOREPLACE is
  // not everywhere, so the new name is one that cannot exist yet.
  if (::renameat(parent.get(), leaf.c_str(), parent.get(), aside.c_str()) != 0) {
    return fail(path + ": " + errnoText(errno));
  }
  struct stat after;
  if (::fstatat(parent.get(), aside.c_str(), &after, AT_SYMLINK_NOFOLLOW) != 0 ||
      after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
    // Replaced between the check and the move: put back what was moved.
    ::renameat(parent.get(), aside.c_str(), parent.get(), leaf.c_str());
    return fail(path + ": während des Verschiebens ersetzt, nicht verschoben");
  }
  ::fsync(parent.get());
  return joinPath(parentPath, aside);
}

}  // namespace os
