/*
 * Answers signature queries from a cache and leaves the file work to one background thread. A
 * lookup returns what is known at once and queues paths that are new or due for another look; the
 * worker takes them in order, checks a file only when its stamp has changed, and stores the result
 * for a later lookup. One mutex guards the entries, their order of use and the queue, and is
 * released while a file is opened or checked.
 */
#include "core/signers.h"

#include "text/json_writer.h"

namespace core {

std::string signatureText(const os::Signature& signature) {
  switch (signature.kind) {
    case os::SignatureKind::trusted:
      // The only text that names the signer; an unknown result falls through to the empty text.
      return "signiert: " + signature.signer;
    case os::SignatureKind::untrusted:
      return "Signatur nicht vertrauenswürdig";
    case os::SignatureKind::broken:
      return "Signatur ungültig";
    case os::SignatureKind::notSigned:
      return "nicht signiert";
    case os::SignatureKind::unknown:
      break;
  }
  return "";
}

void appendSignatureJson(std::string& out, const os::Signature& signature) {
  json::Object(out)
      .add("kind", os::signatureKindName(signature.kind))
      .add("signer", signature.signer)
      .add("text", signatureText(signature));
}

SignerCache::SignerCache(Options options) : options_(std::move(options)) {
  if (!options_.open) options_.open = os::SignedFile::open;
  if (!options_.clock) options_.clock = realClock();
}

SignerCache::~SignerCache() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Set under the lock, so a worker between testing its condition and sleeping cannot miss the
    // wake-up. Paths still queued are dropped, but a check under way finishes before the join
    // returns.
    stop_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
}

SignerCache::Lookup SignerCache::lookup(const std::vector<std::string>& paths) {
  Lookup out;
  const auto t = options_.clock->now();
  bool queued = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const std::string& path : paths) {
      if (path.empty()) continue;
      auto it = entries_.find(path);
      if (it == entries_.end()) {
        out.open.push_back(path);
        if (!queued_.count(path)) {
          enqueue(path);
          queued = true;
        }
        continue;
      }
      Entry& e = it->second;
      uses_.splice(uses_.begin(), uses_, e.use);
      out.known.emplace_back(path, e.signature);
      // A stale entry is still returned as known while its new look waits. With restampAfter at 60
      // s, one stamped 59 s ago is left alone and one stamped 60 s ago is queued.
      if (t - e.stamped >= options_.restampAfter && !queued_.count(path)) {
        enqueue(path);
        queued = true;
      }
    }
  }
  if (queued) wake_.notify_one();
  return out;
}

void SignerCache::enqueue(const std::string& path) {
  queue_.push_back(path);
  queued_.insert(path);
  // The caller holds the lock, so a new worker first blocks in run() and then finds the queue
  // filled.
  if (!worker_.joinable()) worker_ = std::thread([this] { run(); });
}

void SignerCache::waitIdle() {
  std::unique_lock<std::mutex> lock(mu_);
  // An empty queue is not enough: the last path has left it while still being worked on.
  idle_.wait(lock, [this] { return queue_.empty() && !busy_; });
}

void SignerCache::run() {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
    if (stop_) return;
    std::string path = std::move(queue_.front());
    queue_.pop_front();
    busy_ = true;
    lock.unlock();
    work(path);
    lock.lock();
    // Kept until the work is done, so lookups meanwhile do not queue the same path again.
    queued_.erase(path);
    busy_ = false;
    if (queue_.empty()) idle_.notify_all();
  }
}

// Opens the file, and checks it through that same handle when its stamp is
// new; a file whose stamp is known only has its time of the last look
// renewed. A file that cannot be opened (on the network among them) or is
// too large is not read, and its result is unknown.
void SignerCache::work(const std::string& path) {
  auto file = options_.open(path);
  std::optional<os::FileStamp> stamp;
  if (file.ok()) stamp = file.value()->stamp();
  const auto t = options_.clock->now();
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto it = entries_.find(path);
    if (it != entries_.end() && it->second.stamp == stamp) {
      it->second.stamped = t;
      return;
    }
  }
  Entry entry;
  entry.stamp = stamp;
  entry.stamped = t;
  if (stamp && stamp->size <= kMaxSignedFileBytes) entry.signature = file.value()->check();
  // Told before the result is known here, so that whoever sees it known
  // finds it told as well.
  if (options_.onResult && entry.signature.kind != os::SignatureKind::unknown)
    options_.onResult(path, entry.signature);
  std::lock_guard<std::mutex> lock(mu_);
  store(path, std::move(entry));
}

void SignerCache::store(const std::string& path, Entry entry) {
  auto it = entries_.find(path);
  if (it != entries_.end()) {
    entry.use = it->second.use;
    uses_.splice(uses_.begin(), uses_, entry.use);
    it->second = std::move(entry);
    return;
  }
  uses_.push_front(path);
  entry.use = uses_.begin();
  entries_.emplace(path, std::move(entry));
  while (entries_.size() > options_.capacity) {
    // The key is read from the list, so the entry goes before its list node. At capacity 2 with
    // order c, b, a, storing c drops a.
    entries_.erase(uses_.back());
    uses_.pop_back();
  }
}

}  // namespace core
