#include "core/history.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "core/log.h"

namespace core {

namespace {

// Whether `h` is listed: its text or its address stands in `hosts`.
bool listed(const std::vector<HistoryHost>& hosts, const HistoryHost& h) {
  return std::any_of(hosts.begin(), hosts.end(), [&](const HistoryHost& o) {
    return o.text() == h.text() || o.Remote == h.Remote;
  });
}

// The hosts of a program after a scan: the scan's endpoints first, in the
// scan's order (they were all seen at the same moment), then the earlier
// hosts, most recent first; at most kMaxHistoryHosts. No text stands twice,
// and an address stands once: a newer entry of an address replaces an older
// one. A name once found for an address stays with it when the scan has
// none for it (its lookup may still be running after a restart).
std::vector<HistoryHost> mergeHosts(const std::vector<HistoryHost>& earlier,
                                    const std::vector<HistoryHost>& scan) {
  std::vector<HistoryHost> merged;
  merged.reserve(kMaxHistoryHosts);
  for (HistoryHost h : scan) {
    if (merged.size() == kMaxHistoryHosts) return merged;
    if (h.Host.empty()) {
      for (const HistoryHost& o : earlier) {
        if (o.Remote == h.Remote && !o.Host.empty()) h.Host = o.Host;
      }
    }
    if (!listed(merged, h)) merged.push_back(std::move(h));
  }
  for (const HistoryHost& o : earlier) {
    if (merged.size() == kMaxHistoryHosts) return merged;
    if (!listed(merged, o)) merged.push_back(o);
  }
  return merged;
}

}  // namespace

// ---- HistorySnapshot -----------------------------------------------------

bool HistorySnapshot::online(const HistoryApp& a) const {
  return onlineScan != 0 && a.LastScan == onlineScan;
}

bool HistorySnapshot::isNew(const HistoryApp& a) const {
  return !a.Baseline && now - a.FirstSeen < std::chrono::seconds(kNewFor).count();
}

// ---- Ticket ---------------------------------------------------------------

HistoryStore::Ticket::Ticket(Ticket&& other) noexcept
    : store_(std::exchange(other.store_, nullptr)), number_(other.number_), time_(other.time_) {}

HistoryStore::Ticket& HistoryStore::Ticket::operator=(Ticket&& other) noexcept {
  if (this != &other) {
    if (store_) store_->close(number_, std::nullopt);
    store_ = std::exchange(other.store_, nullptr);
    number_ = other.number_;
    time_ = other.time_;
  }
  return *this;
}

HistoryStore::Ticket::~Ticket() {
  if (store_) store_->close(number_, std::nullopt);
}

// ---- HistoryStore ---------------------------------------------------------

HistoryStore::HistoryStore(Options options)
    : files_(options.files),
      clock_(options.clock ? std::move(options.clock) : realClock()),
      log_(options.log ? std::move(options.log) : [](std::string_view m) { logEntry(m); }),
      readOnly_(options.readOnly) {
  load();
}

int64_t HistoryStore::nowSeconds() const {
  const auto since = clock_->wallNow().time_since_epoch();
  // Kept within the times the file can hold, so that every time written reads back.
  return std::clamp<int64_t>(std::chrono::floor<std::chrono::seconds>(since).count(), 0,
                             kLatestTime);
}

void HistoryStore::load() {
  auto text = files_->read(kHistoryFile, kMaxHistoryFileBytes);
  if (!text.ok()) {
    // The file may be fine: another process holds it, or the disk failed
    // for a moment. It stays as it is, and this run writes nothing over it.
    writable_ = false;
    log_("Verlauf nicht lesbar (" + text.message() + "): verlauf.json bleibt unverändert, " +
         "der Verlauf bleibt in diesem Lauf nur im Speicher");
    return;
  }
  if (!text.value()) return;  // no history yet
  Result<HistoryState> state =
      text.value()->size() > kMaxHistoryFileBytes
          ? Result<HistoryState>(
                fail("Datei größer als " + std::to_string(kMaxHistoryFileBytes) + " Bytes"))
          : decodeHistory(*text.value(), nowSeconds());
  if (state.ok()) {
    lastScan_ = state.value().lastScan;
    for (HistoryRecord& a : state.value().apps) {
      std::string key = a->Key;
      apps_.emplace(std::move(key), std::move(a));
    }
    return;
  }
  const std::string why = "Verlauf unlesbar (" + state.message() + ")";
  if (readOnly_) {
    log_(why + "; leer begonnen");
    return;
  }
  const Status moved = files_->rename(kHistoryFile, kDamagedHistoryFile);
  if (moved.ok()) {
    log_(why + ": nach verlauf.json.defekt verschoben, neu begonnen");
  } else {
    writable_ = false;
    log_(why + "; Umbenennen in verlauf.json.defekt fehlgeschlagen (" + moved.message() +
         "): leer begonnen, in diesem Lauf wird nichts gespeichert");
  }
}

HistoryStore::Ticket HistoryStore::beginScan() {
  std::lock_guard<std::mutex> lock(mu_);
  // Read under the lock, so that ticket order and time order agree.
  return Ticket(this, nextTicket_++, nowSeconds());
}

void HistoryStore::finishScan(Ticket ticket, const std::vector<App>& apps) {
  if (!ticket.store_) return;
  Update update;
  update.time = ticket.time_;
  update.apps.reserve(apps.size());
  for (const App& app : apps) {
    Seen s{app.Key,    app.Name, app.Path,    app.Company,    app.Desc,
           app.System, {},       app.Claimed, app.Unconfirmed};
    for (const Conn& c : app.Conns) {
      HistoryHost h{c.Remote, c.Host};
      if (!listed(s.hosts, h)) s.hosts.push_back(std::move(h));
    }
    update.apps.push_back(std::move(s));
  }
  ticket.store_ = nullptr;
  close(ticket.number_, std::move(update));
}

void HistoryStore::close(uint64_t number, std::optional<Update> update) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closed_.emplace(number, std::move(update));
    applyReady();
  }
  write(false);
}

void HistoryStore::applyReady() {
  for (auto it = closed_.begin(); it != closed_.end() && it->first == nextToApply_;
       it = closed_.erase(it)) {
    if (it->second) apply(*it->second);
    ++nextToApply_;
  }
}

void HistoryStore::apply(const Update& update) {
  const bool baseline = apps_.empty();
  ++lastScan_;
  scannedThisRun_ = true;
  std::unordered_set<std::string_view> taken;  // a key twice in one scan counts once
  const std::vector<HistoryHost> none;
  for (const Seen& s : update.apps) {
    if (!taken.insert(s.key).second) continue;
    HistoryRecord& slot = apps_[s.key];
    const HistoryApp* earlier = slot.get();
    auto a = std::make_shared<HistoryApp>();
    a->Key = s.key;
    a->Name = s.name;
    a->Path = s.path;
    a->Company = s.company;
    a->Desc = s.desc;
    a->System = s.system;
    a->FirstSeen = earlier ? earlier->FirstSeen : update.time;
    a->LastSeen = update.time;
    a->Scans = earlier ? earlier->Scans + 1 : 1;
    a->LastScan = lastScan_;
    a->Baseline = earlier ? earlier->Baseline : baseline;
    a->Hosts = mergeHosts(earlier ? earlier->Hosts : none, s.hosts);
    if (earlier && earlier->Path == s.path) a->Signature = earlier->Signature;
    // A false path once named stays on the record: the program lied.
    a->Claimed = !s.claimed.empty() ? s.claimed : earlier ? earlier->Claimed : std::string();
    a->Unconfirmed = s.unconfirmed;
    slot = std::move(a);
  }
  evict();
  dirty_ = true;
}

void HistoryStore::evict() {
  if (apps_.size() <= kMaxHistoryApps) return;
  std::vector<const HistoryApp*> order;
  order.reserve(apps_.size());
  for (const auto& [key, app] : apps_) order.push_back(app.get());
  const auto keep = order.begin() + kMaxHistoryApps;
  std::nth_element(order.begin(), keep, order.end(),
                   [](const HistoryApp* a, const HistoryApp* b) { return historyBefore(*a, *b); });
  std::vector<std::string> gone;
  for (auto it = keep; it != order.end(); ++it) gone.push_back((*it)->Key);
  for (const std::string& key : gone) apps_.erase(key);
}

std::vector<HistoryRecord> HistoryStore::records() const {
  std::vector<HistoryRecord> out;
  out.reserve(apps_.size());
  for (const auto& [key, app] : apps_) out.push_back(app);
  return out;
}

HistorySnapshot HistoryStore::snapshot() const {
  HistorySnapshot snap;
  {
    std::lock_guard<std::mutex> lock(mu_);
    snap.apps = records();
    snap.onlineScan = scannedThisRun_ ? lastScan_ : 0;
    snap.now = nowSeconds();
  }
  sortHistory(snap.apps);
  return snap;
}

bool HistoryStore::hasPath(std::string_view path) const {
  if (path.empty()) return false;
  std::lock_guard<std::mutex> lock(mu_);
  return std::any_of(apps_.begin(), apps_.end(),
                     [&](const auto& entry) { return entry.second->Path == path; });
}

void HistoryStore::noteSignature(std::string_view path, const os::Signature& signature) {
  if (path.empty()) return;
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& [key, record] : apps_) {
    if (record->Path != path || record->Signature == signature) continue;
    auto a = std::make_shared<HistoryApp>(*record);
    a->Signature = signature;
    record = std::move(a);
    dirty_ = true;
  }
}

void HistoryStore::writeIfDue() { write(false); }

void HistoryStore::flush() { write(true); }

void HistoryStore::write(bool force) {
  std::lock_guard<std::mutex> writeLock(writeMu_);
  HistoryState state;
  {
    std::lock_guard<std::mutex> lock(mu_);
    if (!dirty_ || readOnly_ || !writable_) return;
    const int64_t now = nowSeconds();
    const bool due =
        !lastWrite_ || now < *lastWrite_ || now - *lastWrite_ >= kHistoryWriteInterval.count();
    if (!force && !due) return;
    state.lastScan = lastScan_;
    state.apps = records();
    dirty_ = false;
    lastWrite_ = now;
  }
  sortHistory(state.apps);
  const Status written = files_->replace(kHistoryFile, encodeHistory(state));
  if (written.ok()) {
    lastWriteError_.clear();
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mu_);
    dirty_ = true;  // tried again when the next write is due
  }
  if (written.message() != lastWriteError_) {
    lastWriteError_ = written.message();
    log_("Verlauf speichern fehlgeschlagen: " + written.message());
  }
}

}  // namespace core
