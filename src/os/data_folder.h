// The one way into a folder of the tool's own data. data_folder_win32.cc and
// data_folder_posix.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "os/files.h"

namespace os {

// The data folder lies in the user's own profile, where every program of the
// user can write, and the administrator copy writes into it too. Such a
// program may replace the folder with a junction or a symbolic link, or plant
// a link under a file's name, to turn those writes onto any other file of
// the machine. A DataFolder is the one way into that folder, and it holds to
// these rules for the folder and for every file in it:
//
//  - No reparse point (junction, symbolic link) is followed: not at the
//    folder's own name, not at a file's name.
//  - What is opened must be what the name says: the folder a real folder
//    whose final path is its parent's final path and its name, a file a
//    plain file whose final path is the folder's final path and its name.
//  - A file with more than one name (a hard link) is refused: its content
//    may belong to another file elsewhere.
//  - Nothing is deleted or truncated by name; a file is cut through its own
//    opened handle.
//
// A file that breaks a rule is refused with an error naming it, and nothing
// is written to it. File names are bare names: no separator, no ':', not
// "." or "..". POSIX systems hold to the same rules with O_NOFOLLOW, fstat
// and files opened relative to the open folder.
//
// A folder of the machine (kMachine) holds what the administrator copy must
// be able to trust: only administrators may write there. It is created with
// a protected DACL, SYSTEM and Administrators with full control and Users
// with read access (POSIX: permission bits 0755), and an existing one is
// used only when its owner is Administrators or SYSTEM (POSIX: this process's
// user or root) and nobody else may write to it, nor to what it holds. The
// files made there are owned by Administrators (Windows), whoever's token
// made them.
class DataFolder {
 public:
  enum class Kind {
    kUser,         // the user's own: created with permission bits 0700
    kMachine,      // only administrators write: created and checked as above
    kMachineRead,  // a folder of the machine, only read: never created
  };

  // Creates the folder `path` when it is missing (not for kMachineRead),
  // never a parent: the parent must exist. Then opens it. The parent is
  // taken as it is; the folder itself must pass the rules above. It stays
  // open as long as the object lives; on Windows it can be neither renamed
  // nor deleted meanwhile.
  static Result<std::unique_ptr<DataFolder>> open(const std::string& path, Kind kind = Kind::kUser);

  // For a folder of the machine that someone else made first: moves what
  // stands at `path` aside when it fails the rules of kMachine (another
  // owner, a write grant to anyone but administrators, a link or a file at
  // that name), so that open() can make the folder anew. The move goes
  // through one handle, opened without following a reparse point, that was
  // checked before: Windows renames that handle (FileRenameInfo), POSIX
  // renames the name and makes sure it moved what was checked. The new name
  // is "<name>.fremd-<unique>" in the same parent; it is returned. An error,
  // and nothing moved, when nothing stands there, when it passes the rules,
  // or when the move fails.
  static Result<std::string> setAsideForeign(const std::string& path);

  virtual ~DataFolder() = default;

  // The path as given to open().
  virtual const std::string& path() const = 0;

  // Opens `name` for appending, created (permission bits 0600) when missing,
  // shared with other processes that append to it. A file larger than
  // `maxSize` bytes is first cut to nothing through the opened file.
  virtual Result<std::unique_ptr<AppendFile>> openAppend(const std::string& name,
                                                         int64_t maxSize) = 0;

  // The whole content of `name`; std::nullopt when no file of that name
  // exists. Of a file larger than `maxSize` bytes only the first
  // `maxSize` + 1 are read and returned, so the caller sees that it is too
  // large. An error means the file could not be read (held by another
  // process, an I/O fault, a rule broken): it says nothing of the content.
  virtual Result<std::optional<std::string>> read(const std::string& name, size_t maxSize) = 0;

  // Replaces `name` with `content` at once: the content goes into a new file
  // of its own in the folder, reaches the disk, and then takes the name in
  // one rename. A reader, or the next start after a crash, finds the old
  // content or the new one, never a mix. An existing `name` must pass the
  // rules; on failure it is left as it was and the new file is removed.
  virtual Status replace(const std::string& name, std::string_view content) = 0;

  // Renames the file `from` to `to` within the folder, replacing an existing
  // `to`. Both must pass the rules.
  virtual Status rename(const std::string& from, const std::string& to) = 0;

  // Holds the file `name`, created (permission bits 0600) when missing, as
  // long as the returned object lives. Meanwhile every other hold of it
  // fails, from this process or another: on Windows a handle shared with
  // nobody, elsewhere flock on a descriptor of its own. The hold ends with
  // the process at the latest.
  class Hold {
   public:
    virtual ~Hold() = default;
  };
  virtual Result<std::unique_ptr<Hold>> hold(const std::string& name) = 0;
};

}  // namespace os
