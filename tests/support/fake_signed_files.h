// Program files for a SignerCache as a test sets them: a stamp function and
// a check function, joined into the cache's open function. A path whose
// stamp is nothing cannot be opened; check() asks the check function.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "os/signature.h"

using StampFn = std::function<std::optional<os::FileStamp>(const std::string&)>;
using CheckFn = std::function<os::Signature(const std::string&)>;

class FakeSignedFile : public os::SignedFile {
 public:
  FakeSignedFile(std::string path, os::FileStamp stamp, CheckFn check)
      : path_(std::move(path)), stamp_(stamp), check_(std::move(check)) {}
  const os::FileStamp& stamp() const override { return stamp_; }
  os::Signature check() override { return check_(path_); }

 private:
  std::string path_;
  os::FileStamp stamp_;
  CheckFn check_;
};

inline std::function<Result<std::unique_ptr<os::SignedFile>>(const std::string&)> fakeSignedFiles(
    StampFn stamp, CheckFn check) {
  return [stamp = std::move(stamp), check = std::move(check)](
             const std::string& path) -> Result<std::unique_ptr<os::SignedFile>> {
    const std::optional<os::FileStamp> s = stamp(path);
    if (!s) return fail(path + ": nicht zu öffnen");
    return std::unique_ptr<os::SignedFile>(new FakeSignedFile(path, *s, check));
  };
}
