// Who made a program file: its Authenticode signature as the system judges
// it. One file per system implements it (signature_win32.cc,
// signature_posix.cc), chosen by the build.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace os {

// What a file's signature is worth.
enum class SignatureKind {
  unknown,    // not checkable: no such file, no access, no verifier
  trusted,    // signed, and the signature leads to a trusted root
  untrusted,  // signed, but the chain ends at an unknown root, has expired
              // without a time stamp, or is distrusted
  broken,     // signed, but the file no longer matches the signature
  notSigned,  // neither an embedded signature nor one in the system catalogs
};

struct Signature {
  SignatureKind kind = SignatureKind::unknown;
  // The leaf certificate's simple display name; only for trusted.
  std::string signer;

  bool operator==(const Signature&) const = default;
};

// The kind's name in records and replies: "trusted", "untrusted", "broken",
// "unsigned"; "" for unknown.
inline std::string_view signatureKindName(SignatureKind kind) {
  switch (kind) {
    case SignatureKind::trusted:
      return "trusted";
    case SignatureKind::untrusted:
      return "untrusted";
    case SignatureKind::broken:
      return "broken";
    case SignatureKind::notSigned:
      return "unsigned";
    case SignatureKind::unknown:
      break;
  }
  return "";
}

// The kind of a name written by signatureKindName; nothing for any other.
inline std::optional<SignatureKind> signatureKindOf(std::string_view name) {
  for (SignatureKind k : {SignatureKind::trusted, SignatureKind::untrusted, SignatureKind::broken,
                          SignatureKind::notSigned})
    if (name == signatureKindName(k)) return k;
  return std::nullopt;
}

// The identity of a file's content as far as the system tells it cheaply,
// all from one open handle: its size, its last write time (the system's
// units), and which file it is (volume serial number and file ID; 0 where
// the system has none).
struct FileStamp {
  int64_t size = 0;
  int64_t written = 0;
  uint64_t volume = 0;
  uint64_t id = 0;

  bool operator==(const FileStamp&) const = default;
};

// Where an absolute Windows path lies, by its form alone: on a share
// ("\\server\share\...", "\\?\UNC\...", "\\.\UNC\..."), on a drive
// ("C:\...", "\\?\C:\..."; `root` is then "C:" and a backslash), or in a
// form this program does not take apart (relative, a device or volume
// name).
struct PathVolume {
  enum class Kind { share, drive, other };
  Kind kind = Kind::other;
  std::string root;  // drive only
};
PathVolume pathVolume(std::string_view path);

// A program file opened once for its check. Read access, shared with
// readers only: while it is open nobody writes to it, renames it or deletes
// it, so the stamp and the check are of one and the same content.
class SignedFile {
 public:
  // Opens `path`. A file on a network volume is not opened at all (opening
  // it would make this process authenticate to that server): a path to a
  // share, a drive the system reports as remote (Windows GetDriveTypeW, a
  // mapped drive), a path of any other form, and a handle that turns out to
  // lead to a remote volume all give an error with nothing read. An error
  // too when the file cannot be opened (missing, no access, a writer holds
  // it) or is no plain file.
  static Result<std::unique_ptr<SignedFile>> open(const std::string& path);
  virtual ~SignedFile() = default;

  // The stamp of the open file (GetFileInformationByHandle), not of a
  // second look at the path.
  virtual const FileStamp& stamp() const = 0;

  // Judges the signature of the open file. Windows: WinVerifyTrust on the
  // embedded signature, else on the system catalog that holds the file's
  // hash. Nothing goes to the network (no revocation check, retrieval from
  // the cache only) and nothing is shown. It reads the whole file, maybe
  // more than once: slow for a large file (a hundred milliseconds is usual),
  // so call it on a thread of its own. Elsewhere the simulated machine
  // supplies the answer.
  virtual Signature check() = 0;
};

// SignedFile::open(path) and its check: unknown when it cannot be opened.
Signature checkSignature(const std::string& path);

}  // namespace os
