// Signatures on the simulated machine: the Linux build checks no Authenticode
// itself. The simulator's state folder ($BMP_SIM_STATE) holds the facts of
// its programs in signatures.json, by the path exactly as the scan reports it:
//
//   {"C:\\Program Files\\App\\app.exe":
//     {"kind":"trusted","signer":"App GmbH","size":1000,"written":7}}
//
// "kind" is a name of signatureKindName; "size", "written" and "id" (default
// 0) are the file's stamp, so a test changes them to stand for a new version
// or another file. "volume":"remote" stands for a file on a mapped network
// drive: like a path to a share, it is not opened. A path without an entry
// cannot be opened. Every check of a file adds its path as a line to
// signature-checks.txt, so a test sees which files were read.
#include <boost/json.hpp>
#include <fstream>
#include <iterator>
#include <memory>
#include <utility>

#include "os/files.h"
#include "os/process.h"
#include "os/signature.h"

namespace os {
namespace {

namespace bj = boost::json;

// The entry for `path`, or null.
std::optional<bj::object> entry(const std::string& path) {
  const std::string state = getEnv("BMP_SIM_STATE");
  if (state.empty()) return std::nullopt;
  std::ifstream in(joinPath(state, "signatures.json"), std::ios::binary);
  if (!in) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  boost::system::error_code ec;
  bj::value all = bj::parse(text, ec);
  if (ec || !all.is_object()) return std::nullopt;
  auto it = all.get_object().find(path);
  if (it == all.get_object().end() || !it->value().is_object()) return std::nullopt;
  return it->value().get_object();
}

int64_t number(const bj::object& o, std::string_view key) {
  auto it = o.find(key);
  return it != o.end() && it->value().is_int64() ? it->value().get_int64() : 0;
}

}  // namespace

namespace {

// Notes one check of `path`: the simulated machine's file was read. One line
// per check in signature-checks.txt, beside the record, which stays the
// test's alone to write.
void countCheck(const std::string& path) {
  std::ofstream(joinPath(getEnv("BMP_SIM_STATE"), "signature-checks.txt"),
                std::ios::binary | std::ios::app)
      << path << "\n";
}

class SimSignedFile : public SignedFile {
 public:
  SimSignedFile(std::string path, bj::object entry, FileStamp stamp)
      : path_(std::move(path)), entry_(std::move(entry)), stamp_(stamp) {}

  const FileStamp& stamp() const override { return stamp_; }

  Signature check() override {
    countCheck(path_);
    auto kind = entry_.find("kind");
    if (kind == entry_.end() || !kind->value().is_string()) return {};
    std::optional<SignatureKind> k = signatureKindOf(kind->value().get_string());
    if (!k) return {};
    Signature out{*k, ""};
    auto signer = entry_.find("signer");
    if (*k == SignatureKind::trusted && signer != entry_.end() && signer->value().is_string())
      out.signer = std::string(signer->value().get_string());
    return out;
  }

 private:
  std::string path_;
  bj::object entry_;
  FileStamp stamp_;
};

}  // namespace

Result<std::unique_ptr<SignedFile>> SignedFile::open(const std::string& path) {
  if (pathVolume(path).kind != PathVolume::Kind::drive) {
    return fail(path + ": kein lokales Laufwerk");
  }
  std::optional<bj::object> e = entry(path);
  if (!e) return fail(path + ": nicht gefunden");
  auto volume = e->find("volume");
  if (volume != e->end() && volume->value().is_string() &&
      volume->value().get_string() == "remote") {
    return fail(path + ": Netzlaufwerk");
  }
  FileStamp stamp{number(*e, "size"), number(*e, "written"), 0,
                  static_cast<uint64_t>(number(*e, "id"))};
  return std::unique_ptr<SignedFile>(new SimSignedFile(path, std::move(*e), stamp));
}

Signature checkSignature(const std::string& path) {
  auto file = SignedFile::open(path);
  return file.ok() ? file.value()->check() : Signature{};
}

}  // namespace os
