#include "core/rule_book.h"

#include <system_error>
#include <thread>

namespace core {

namespace {

const RuleBook::Rules kNoRules;

}  // namespace

const RuleBook::Rules& RuleBook::Lookup::rulesOrNone() const { return rules ? *rules : kNoRules; }

struct RuleBook::Listing {
  uint64_t seq;    // order of starting
  uint64_t epoch;  // markStale() calls before it began
  std::chrono::steady_clock::time_point began;
  std::promise<Lookup> done;
  std::shared_future<Lookup> future;
};

struct RuleBook::State {
  Options options;
  std::mutex mu;
  std::condition_variable idle;  // signalled when a listing ends

  uint64_t started = 0;  // listings started; the next one's seq
  uint64_t epoch = 0;    // markStale() calls
  size_t running = 0;
  std::shared_ptr<Listing> newest;  // the newest running listing, if any

  // The newest listing that succeeded.
  std::shared_ptr<const Rules> book;
  uint64_t bookSeq = 0;

  // The newest listing that ended, whether it succeeded or not: automatic
  // refreshes take its outcome while it is young, so a failing listing costs
  // them no more than a good one.
  bool attempted = false;
  uint64_t attemptSeq = 0, attemptEpoch = 0;
  std::chrono::steady_clock::time_point attemptBegan;
  std::string attemptError;  // empty when it succeeded

  Lookup lookup(const std::string& error) const { return {book, book ? "" : error}; }
};

RuleBook::RuleBook(Options options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

RuleBook::~RuleBook() {
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->idle.wait(lock, [&] { return state_->running == 0; });
}

RuleBook::Pending RuleBook::request(bool automatic) {
  std::shared_ptr<Listing> listing;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    State& s = *state_;
    const auto now = s.options.clock->now();
    if (automatic && s.attempted && s.attemptEpoch == s.epoch &&
        now - s.attemptBegan <= s.options.maxAge) {
      std::promise<Lookup> ready;
      ready.set_value(s.lookup(s.attemptError));
      return Pending(ready.get_future().share());
    }
    if (s.newest && s.newest->epoch == s.epoch) return Pending(s.newest->future);

    listing = std::make_shared<Listing>();
    listing->seq = ++s.started;
    listing->epoch = s.epoch;
    listing->began = now;
    listing->future = listing->done.get_future().share();
    s.newest = listing;
    ++s.running;
  }
  Pending pending(listing->future);
  try {
    std::thread([state = state_, listing] { run(*state, listing); }).detach();
  } catch (const std::system_error&) {
    run(*state_, listing);  // no thread to spare: the caller lists itself
  }
  return pending;
}

// The thread holds the state; the book's destructor waits for `running` to
// drop, so `list` is never called after the book is gone.
void RuleBook::run(State& s, const std::shared_ptr<Listing>& listing) {
  Result<Rules> result = s.options.list();
  if (!result.ok() && s.options.log) {
    s.options.log("Regelliste fehlgeschlagen: " + result.message());
  }
  Lookup outcome;
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (result.ok() && listing->seq > s.bookSeq) {
      s.book = std::make_shared<const Rules>(std::move(result.value()));
      s.bookSeq = listing->seq;
    }
    if (listing->seq > s.attemptSeq) {
      s.attempted = true;
      s.attemptSeq = listing->seq;
      s.attemptEpoch = listing->epoch;
      s.attemptBegan = listing->began;
      s.attemptError = result.ok() ? "" : result.message();
    }
    if (s.newest == listing) s.newest.reset();
    outcome = s.lookup(result.ok() ? "" : result.message());
  }
  listing->done.set_value(std::move(outcome));
  std::lock_guard<std::mutex> lock(s.mu);
  --s.running;
  s.idle.notify_all();
}

void RuleBook::markStale() {
  std::lock_guard<std::mutex> lock(state_->mu);
  ++state_->epoch;
}

std::chrono::steady_clock::duration RuleBook::maxAge() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->options.maxAge;
}

void RuleBook::setMaxAge(std::chrono::steady_clock::duration maxAge) {
  std::lock_guard<std::mutex> lock(state_->mu);
  state_->options.maxAge = maxAge;
}

uint64_t RuleBook::listings() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->started;
}

void followRuleChanges(RuleBook& book,
                       const std::function<Result<bool>(std::chrono::milliseconds)>& wait,
                       const std::function<void(std::string_view)>& log) {
  const std::chrono::steady_clock::duration before = book.maxAge();
  book.setMaxAge(kWatchedMaxAge);
  for (;;) {
    Result<bool> changed = wait(kWatchedMaxAge);
    if (!changed.ok()) {
      book.setMaxAge(before);
      book.markStale();  // what changed meanwhile went unseen
      if (log) log("Regeländerungen nicht mehr beobachtbar: " + changed.message());
      return;
    }
    if (changed.value()) book.markStale();
  }
}

}  // namespace core
