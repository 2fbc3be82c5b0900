#include "core/rule_book.h"

#include <deque>
#include <system_error>
#include <thread>

namespace core {

namespace {

const RuleBook::Rules kNoRules;

std::shared_future<RuleBook::Lookup> ready(RuleBook::Lookup lookup) {
  std::promise<RuleBook::Lookup> p;
  p.set_value(std::move(lookup));
  return p.get_future().share();
}

}  // namespace

const RuleBook::Rules& RuleBook::Lookup::rulesOrNone() const { return rules ? *rules : kNoRules; }

struct RuleBook::Listing {
  uint64_t seq;    // order of starting
  uint64_t epoch;  // markStale() calls before it began
  std::chrono::steady_clock::time_point began;
  std::chrono::system_clock::time_point beganWall;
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
  // The listing of prefetch(), until the first request that is not
  // automatic takes it.
  std::shared_ptr<Listing> opening;

  // The newest listing that succeeded, and the epoch it began in.
  std::shared_ptr<const Rules> book;
  uint64_t bookSeq = 0, bookEpoch = 0;

  // The book came from the last run (startFrom) and no listing has ended
  // since: it serves the first load and automatic requests of its epoch at
  // once.
  bool kept = false;

  // The newest listing that ended, whether it succeeded or not: automatic
  // refreshes take its outcome while it is young, so a failing listing costs
  // them no more than a good one.
  bool attempted = false;
  uint64_t attemptSeq = 0, attemptEpoch = 0;
  std::chrono::steady_clock::time_point attemptBegan;
  bool attemptFailed = false;
  std::string attemptError;  // empty when it succeeded

  // What the latest refreshes got, by the page's refresh id, oldest first.
  struct Answer {
    std::string refresh;
    uint64_t epoch;
    std::shared_future<Lookup> future;
  };
  std::deque<Answer> answers;

  Lookup lookup(bool failed, const std::string& error) const {
    return {book, failed, failed ? error : ""};
  }
};

RuleBook::RuleBook(Options options) : state_(std::make_shared<State>()) {
  state_->options = std::move(options);
}

RuleBook::~RuleBook() {
  std::unique_lock<std::mutex> lock(state_->mu);
  state_->idle.wait(lock, [&] { return state_->running == 0; });
}

std::shared_ptr<RuleBook::Listing> RuleBook::startLocked() {
  State& s = *state_;
  auto listing = std::make_shared<Listing>();
  listing->seq = ++s.started;
  listing->epoch = s.epoch;
  listing->began = s.options.clock->now();
  listing->beganWall = s.options.clock->wallNow();
  listing->future = listing->done.get_future().share();
  s.newest = listing;
  ++s.running;
  return listing;
}

void RuleBook::launch(const std::shared_ptr<Listing>& listing) {
  try {
    std::thread([state = state_, listing] { run(*state, listing); }).detach();
  } catch (const std::system_error&) {
    run(*state_, listing);  // no thread to spare: the caller lists itself
  }
}

RuleBook::Pending RuleBook::request(bool automatic, std::string_view refresh) {
  std::shared_ptr<Listing> listing;  // started here, launched after the lock
  std::shared_future<Lookup> answer;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    State& s = *state_;
    if (!refresh.empty()) {
      for (const State::Answer& a : s.answers) {
        if (a.refresh == refresh && a.epoch == s.epoch) return Pending(a.future);
      }
    }
    const auto now = s.options.clock->now();
    const bool running = s.newest && s.newest->epoch == s.epoch;
    std::shared_ptr<Listing> opening;
    if (!automatic) opening = std::move(s.opening);
    if (s.kept && s.bookEpoch == s.epoch && (automatic || opening)) {
      // The first load and the automatic refreshes take the kept book while
      // the start's listing confirms it; any other request waits for that.
      answer = ready(s.lookup(false, ""));
    } else if (opening && opening->epoch == s.epoch && now - opening->began <= s.options.maxAge) {
      // Listed for the page that the program opens: its first load.
      answer = opening->future;
    } else if (automatic && s.attempted && s.attemptEpoch == s.epoch &&
               now - s.attemptBegan <= s.options.maxAge) {
      answer = ready(s.lookup(s.attemptFailed, s.attemptError));
    } else if (automatic && s.book && s.bookEpoch == s.epoch) {
      // The book has run out, but nothing outdated it: this refresh takes it,
      // the next one gets the listing that starts behind it. When the newest
      // listing that ended failed, the book is older than that failure and
      // the answer says so: it still marks the blocked programs, but it is
      // no current listing.
      answer = ready(s.lookup(s.attemptFailed, s.attemptError));
      if (!running) listing = startLocked();
    } else if (running) {
      answer = s.newest->future;
    } else {
      listing = startLocked();
      answer = listing->future;
    }
    if (!refresh.empty()) {
      s.answers.push_back({std::string(refresh), s.epoch, answer});
      if (s.answers.size() > kRememberedRefreshes) s.answers.pop_front();
    }
  }
  if (listing) launch(listing);
  return Pending(answer);
}

RuleBook::Pending RuleBook::current() {
  std::shared_ptr<Listing> listing;
  std::shared_future<Lookup> answer;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    State& s = *state_;
    if (s.newest && s.newest->epoch == s.epoch) {
      answer = s.newest->future;
    } else {
      listing = startLocked();
      answer = listing->future;
    }
  }
  if (listing) launch(listing);
  return Pending(answer);
}

RuleBook::Pending RuleBook::prefetch() {
  std::shared_ptr<Listing> listing;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->newest && state_->newest->epoch == state_->epoch) {
      state_->opening = state_->newest;
      return Pending(state_->newest->future);
    }
    listing = startLocked();
    state_->opening = listing;
  }
  launch(listing);
  return Pending(listing->future);
}

void RuleBook::startFrom(Rules rules) {
  std::lock_guard<std::mutex> lock(state_->mu);
  State& s = *state_;
  if (s.book) return;  // a listing was first
  s.book = std::make_shared<const Rules>(std::move(rules));
  s.bookEpoch = s.epoch;
  s.kept = true;
}

// The thread holds the state; the book's destructor waits for `running` to
// drop, so `list` is never called after the book is gone.
void RuleBook::run(State& s, const std::shared_ptr<Listing>& listing) {
  Result<Rules> result = s.options.list();
  if (!result.ok() && s.options.log) {
    s.options.log("Regelliste fehlgeschlagen: " + result.message());
  }
  Lookup outcome;
  std::shared_ptr<const Rules> kept;  // the new book, for options.keep
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (result.ok() && listing->seq > s.bookSeq) {
      s.book = std::make_shared<const Rules>(std::move(result.value()));
      s.bookSeq = listing->seq;
      s.bookEpoch = listing->epoch;
      kept = s.book;
    }
    s.kept = false;
    if (listing->seq > s.attemptSeq) {
      s.attempted = true;
      s.attemptSeq = listing->seq;
      s.attemptEpoch = listing->epoch;
      s.attemptBegan = listing->began;
      s.attemptFailed = !result.ok();
      s.attemptError = result.ok() ? "" : result.message();
    }
    if (s.newest == listing) s.newest.reset();
    // A listing that began after this one and succeeded answers its requests
    // as well as this one could have: they asked for no listing older than
    // this one's start.
    outcome =
        s.lookup(!result.ok() && s.bookSeq < listing->seq, result.ok() ? "" : result.message());
  }
  listing->done.set_value(std::move(outcome));
  if (kept && s.options.keep) s.options.keep(*kept, listing->beganWall);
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
