// Who signed the programs: each program file's signature, checked once on a
// background thread and kept by path and the file's stamp (file ID, size and
// last write time, from the very handle that is checked), so that no scan
// waits for a check and a program that is known costs nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/clock.h"
#include "os/signature.h"

namespace core {

// At most this many files are kept; the one asked for longest ago goes first.
inline constexpr size_t kMaxSignerFiles = 2000;

// A file larger than this is not checked: its signature would be read and
// hashed whole, up to three times, on the one background thread. It shows
// nothing, as a file that cannot be checked.
inline constexpr int64_t kMaxSignedFileBytes = int64_t{256} << 20;

// A known file's stamp is looked at again when it was last looked at this
// long ago, so that a program updated in place is checked anew.
inline constexpr std::chrono::seconds kSignerRestampAfter{60};

// The page's text for a signature: "signiert: NAME", "Signatur nicht
// vertrauenswürdig", "Signatur ungültig", "nicht signiert"; "" when it
// cannot be checked.
std::string signatureText(const os::Signature& signature);

// The JSON object of one signature: {"kind":…,"signer":…,"text":…}.
void appendSignatureJson(std::string& out, const os::Signature& signature);

class SignerCache {
 public:
  struct Options {
    // Opens a file for its stamp and its check; empty: os::SignedFile::open.
    std::function<Result<std::unique_ptr<os::SignedFile>>(const std::string&)> open;
    // Told of every result that a check brought, on the background thread.
    std::function<void(const std::string& path, const os::Signature&)> onResult;
    std::shared_ptr<Clock> clock = realClock();  // when a stamp was looked at; null: real
    size_t capacity = kMaxSignerFiles;
    std::chrono::steady_clock::duration restampAfter = kSignerRestampAfter;
  };

  // What is known of some paths: the results, in the order asked, and the
  // paths whose check is still to come.
  struct Lookup {
    std::vector<std::pair<std::string, os::Signature>> known;
    std::vector<std::string> open;
  };

  explicit SignerCache(Options options);
  SignerCache(const SignerCache&) = delete;
  SignerCache& operator=(const SignerCache&) = delete;
  // Waits for the check under way, drops the rest.
  ~SignerCache();

  // The results known for `paths` ("" is skipped), at once. Paths not known
  // yet, and known ones whose stamp is due for another look, go to the
  // background thread; their check never runs on the caller's thread.
  Lookup lookup(const std::vector<std::string>& paths);

  // Blocks until the background thread has nothing left to do.
  void waitIdle();

 private:
  struct Entry {
    std::optional<os::FileStamp> stamp;  // none: the file could not be looked at
    os::Signature signature;
    std::chrono::steady_clock::time_point stamped;
    std::list<std::string>::iterator use;  // place in uses_
  };

  void run();
  void work(const std::string& path);
  void enqueue(const std::string& path);             // with mu_ held
  void store(const std::string& path, Entry entry);  // with mu_ held

  Options options_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> uses_;  // most recently asked for first
  std::deque<std::string> queue_;
  std::unordered_set<std::string> queued_;
  bool busy_ = false;
  bool stop_ = false;
  std::thread worker_;  // started with the first path queued
};

}  // namespace core
