// Who made a program file: its Authenticode signature as the system judges
// it. One file per system implements it (signature_win32.cc,
// signature_posix.cc), chosen by the build.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

// The identity of a file's content as far as the system tells it cheaply:
// its size and its last write time (the system's units).
struct FileStamp {
  int64_t size = 0;
  int64_t written = 0;

  bool operator==(const FileStamp&) const = default;
};

// The stamp of `path`; nothing when the file cannot be looked at.
std::optional<FileStamp> fileStamp(const std::string& path);

// Judges the signature of `path`. Windows: WinVerifyTrust on the embedded
// signature, else on the system catalog that holds the file's hash. Nothing
// goes to the network (no revocation check, retrieval from the cache only),
// nothing is shown, and the file is opened for reading only. Slow (a
// hundred milliseconds for a large file is usual): call it on a thread of
// its own. Elsewhere the simulated machine supplies the answer.
Signature checkSignature(const std::string& path);

}  // namespace os
