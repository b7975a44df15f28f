#include "pool/pool.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "pool/monotonic_condition.h"
#include "pool/stretches.h"
#include "support/panic.h"
#include "support/process_epoch.h"
#include "support/thread_exit.h"
#include "support/thread_identity.h"

namespace zavrik::pool {
namespace {

constexpr const char* kWorkerNamePrefix = "zavrik-worker-";
// The kernel keeps at most 15 characters of a thread's name; the report name
// (set_thread_name) is kept whole.
constexpr std::size_t kOsThreadNameMax = 15;

// The caller's own wait object for one loop. It lives on the caller's stack:
// the worker that sets `done` does so holding `mutex`, so the caller cannot
// see the flag, return and destroy the object before that worker lets go.
struct completion {
  std::mutex mutex;
  monotonic_condition finished;
  bool done = false;
};

// What a taking part worker needs of the loop, copied once under the pool's
// mutex so that it never reads the pool's loop fields again: by the time a
// slow worker looks, they may describe the next loop already.
struct loop_view {
  std::uint64_t loop = 0;
  stretch_plan plan{0, 0, 1};
  stretch_body body = nullptr;
  void* context = nullptr;
  completion* caller = nullptr;
  std::size_t share = 0;  // this worker's slot
};

// The indexes a share has left. Its owner claims stretches from the front,
// thieves take the upper half. `left_hint` mirrors left.size() so that a
// thief can look for the fullest share without taking every lock; it is
// written only under `mutex`, and a thief always rechecks under the lock.
//
// `loop` says which loop the indexes belong to. A worker that left a loop
// late may still be scanning slots when the next loop has filled them; a
// slot tagged with a later loop tells it that its own loop is over.
struct alignas(64) share_slot {
  std::mutex mutex;
  std::uint64_t loop = 0;
  index_range left;
  std::atomic<std::uint64_t> left_hint{0};

  void set_left(index_range r) {
    left = r;
    left_hint.store(r.size(), std::memory_order_relaxed);
  }
};

// Everything the workers and the caller share. Each worker holds it by
// shared_ptr, so it outlives the thread_pool object for detached workers.
struct pool_state {
  explicit pool_state(std::size_t thread_count)
      : threads(thread_count), slots(std::make_unique<share_slot[]>(thread_count)) {}

  const std::size_t threads;
  const std::unique_ptr<share_slot[]> slots;

  // Serialises callers of run(): the caller that set loop_running has the
  // turn, and next_loop with it. A flag rather than a mutex held for the
  // loop, so that a caller waiting for its turn can run its check.
  std::mutex turn_mutex;
  monotonic_condition turn_free;
  bool loop_running = false;
  std::uint64_t next_loop = 1;
  // When the caller that has the turn began the check it is in now, in
  // steady-clock ticks; 0 while it runs none. A check is a signal handler,
  // which may wait for another thread's call (it joins the thread): that
  // call cannot wait for the turn.
  std::atomic<std::chrono::steady_clock::rep> check_began{0};

  // Guards everything down to the next blank line.
  std::mutex mutex;
  std::condition_variable work_arrived;
  std::condition_variable worker_started;
  std::size_t started = 0;
  bool stopping = false;
  std::uint64_t loop = 0;  // the latest loop handed out; 0 before the first
  loop_view current;
  std::size_t tickets_left = 0;  // shares of `current` no worker has taken yet

  // Indexes of the current loop not yet finished (or abandoned by a failing
  // stretch). Counted down once per stretch; the worker that brings it to
  // zero wakes the caller. The acq_rel read-modify-writes chain every
  // worker's writes to that last worker, and the completion mutex carries
  // them on to the caller.
  std::atomic<std::uint64_t> unfinished{0};

  std::mutex failure_mutex;
  std::exception_ptr failure;  // the first failure of the current loop

  // Set when the caller's check threw: the rest of the current loop is not
  // run, only counted down.
  std::atomic<bool> called_off{false};
};

// Set on each worker to its pool, so that a task that starts a loop on its
// own pool is caught in test builds instead of waiting forever.
thread_local const pool_state* worker_of_pool = nullptr;

// Set on a caller while its loop holds the pool's workers; a loop its check
// asks for meanwhile cannot have them.
thread_local const pool_state* waiting_on_pool = nullptr;

bool claim_own_stretch(pool_state& s, const loop_view& view, index_range& stretch) {
  share_slot& own = s.slots[view.share];
  std::lock_guard lock(own.mutex);
  if (own.loop != view.loop || own.left.empty()) return false;
  stretch = view.plan.next_stretch(own.left);
  own.set_left({stretch.end, own.left.end});
  return true;
}

// Moves the upper half of the fullest other share into this worker's own
// (empty) slot. False when nothing is left to take: every index of the loop
// is claimed, so this worker's part is over.
bool steal_into_own(pool_state& s, const loop_view& view) {
  share_slot& own = s.slots[view.share];
  for (;;) {
    std::size_t victim = view.share;
    std::uint64_t most = 0;
    for (std::size_t j = 0; j < view.plan.share_count(); ++j) {
      const std::uint64_t hint = s.slots[j].left_hint.load(std::memory_order_relaxed);
      if (j != view.share && hint > most) {
        most = hint;
        victim = j;
      }
    }
    if (victim == view.share) return false;

    share_slot& from = s.slots[victim];
    // Both locks at once, so the stolen indexes are never in neither slot,
    // where another thief could miss them and go to sleep early.
    std::scoped_lock both(from.mutex, own.mutex);
    if (from.loop != view.loop || own.loop != view.loop) return false;
    if (from.left.empty()) continue;  // the hint was stale; look again
    // A share with one index left gives it up whole.
    const std::uint64_t middle = from.left.begin + from.left.size() / 2;
    own.set_left({middle, from.left.end});
    from.set_left({from.left.begin, middle});
    return true;
  }
}

void run_stretch(pool_state& s, const loop_view& view, index_range stretch) {
  try {
    // A loop that fails on many stretches is one failed call: each failure's
    // report waits here, and only the one carried to the caller is written.
    holding_reports held;
    for (std::uint64_t lo = stretch.begin; lo < stretch.end;) {
      if (s.called_off.load(std::memory_order_relaxed)) break;
      const std::uint64_t hi = lo + std::min(stretch.end - lo, kIndexesBetweenLooks);
      view.body(view.context, lo, hi);
      lo = hi;
    }
  } catch (...) {
    if (caught_thread_exit()) throw;
    // The stretch stops here; the rest of the loop carries on, and the caller
    // gets this failure, or an earlier one, when every stretch is done.
    const std::exception_ptr failure = std::current_exception();
    bool first = false;
    {
      std::lock_guard lock(s.failure_mutex);
      if (!s.failure) {
        s.failure = failure;
        first = true;
      }
    }
    // Written before the stretch counts as done, so before the caller wakes.
    if (first) write_held_report(failure);
  }
  if (s.unfinished.fetch_sub(stretch.size(), std::memory_order_acq_rel) == stretch.size()) {
    completion& caller = *view.caller;
    std::lock_guard lock(caller.mutex);
    caller.done = true;
    caller.finished.notify_one();
  }
}

void take_part(pool_state& s, const loop_view& view) {
  index_range stretch;
  for (;;) {
    if (claim_own_stretch(s, view, stretch)) {
      run_stretch(s, view, stretch);
    } else if (!steal_into_own(s, view)) {
      return;
    }
  }
}

std::string worker_name(std::size_t k) { return kWorkerNamePrefix + std::to_string(k); }

void worker_main(std::shared_ptr<pool_state> state, std::size_t k) {
  pool_state& s = *state;
  const std::string name = worker_name(k);
  set_thread_name(name);
  // The OS name only helps debuggers and ps; a failure to set it is no
  // reason to lose the worker.
  // Linux keeps 15 characters of a thread's name, so tools that read /proc
  // see the short form, "zavrik-w12"; reports use the full name.
  const std::string os_name = "zavrik-w" + std::to_string(k);
  (void)pthread_setname_np(pthread_self(), os_name.substr(0, kOsThreadNameMax).c_str());
  assign_thread_identity_number();
  worker_of_pool = &s;
  {
    std::lock_guard lock(s.mutex);
    ++s.started;
  }
  s.worker_started.notify_all();

  std::uint64_t seen = 0;
  for (;;) {
    loop_view view;
    {
      std::unique_lock lock(s.mutex);
      s.work_arrived.wait(lock, [&] { return s.stopping || s.loop != seen; });
      if (s.stopping) return;
      seen = s.loop;
      // Every share is taken already: the loop has all the workers it can use.
      if (s.tickets_left == 0) continue;
      view = s.current;
      view.share = s.current.plan.share_count() - s.tickets_left;
      --s.tickets_left;
    }
    take_part(s, view);
  }
}

void stop_workers(pool_state& s, std::vector<std::thread>& workers) {
  {
    std::lock_guard lock(s.mutex);
    s.stopping = true;
  }
  s.work_arrived.notify_all();
  for (std::thread& worker : workers) {
    if (worker.joinable()) worker.join();
  }
}

}  // namespace

struct thread_pool::shared_state : pool_state {
  using pool_state::pool_state;
};

thread_pool::thread_pool(std::size_t threads)
    : state_(std::make_shared<shared_state>(std::max<std::size_t>(threads, 1))) {
  shared_state& s = *state_;
  workers_.reserve(s.threads);
  try {
    for (std::size_t k = 0; k < s.threads; ++k) {
      workers_.emplace_back(worker_main, state_, k);
      std::unique_lock lock(s.mutex);
      s.worker_started.wait(lock, [&] { return s.started == k + 1; });
    }
  } catch (...) {
    stop_workers(s, workers_);
    throw;
  }
}

thread_pool::~thread_pool() { stop_workers(*state_, workers_); }

void thread_pool::detach() {
  for (std::thread& worker : workers_) {
    if (worker.joinable()) worker.detach();
  }
}

std::size_t thread_pool::thread_count() const { return state_->threads; }

namespace {

std::chrono::steady_clock::rep ticks_now() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

// Whether the caller that has the turn has been inside one check for longer
// than a check interval: a signal handler that takes that long may be
// waiting for the caller that waits for the turn.
bool turn_held_by_a_long_check(const pool_state& s) {
  const auto began = s.check_began.load(std::memory_order_relaxed);
  const auto interval =
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(kWaitCheckInterval).count();
  return began != 0 && ticks_now() - began > interval;
}

// Marks the turn's caller as inside its check for the check's length.
class inside_check {
 public:
  explicit inside_check(pool_state& s) : s_(s) {
    s_.check_began.store(ticks_now(), std::memory_order_relaxed);
  }
  ~inside_check() { s_.check_began.store(0, std::memory_order_relaxed); }
  inside_check(const inside_check&) = delete;
  inside_check& operator=(const inside_check&) = delete;

 private:
  pool_state& s_;
};

// One caller's turn at the pool, from its making to its end; or none
// (held() false), which leaves the pool alone and makes the range on the
// calling thread. None in a child that a check forked, whose pool state may
// be held by threads it does not have; and none while the turn's caller is
// stuck in a long check, which may be waiting for this one.
class loop_turn {
 public:
  loop_turn(pool_state& s, wait_check check, std::uint64_t epoch) : s_(s) {
    std::unique_lock lock(s.turn_mutex);
    while (!s.turn_free.wait_for(lock, kWaitCheckInterval, [&] { return !s.loop_running; })) {
      if (turn_held_by_a_long_check(s)) return;
      if (check.run == nullptr) continue;
      lock.unlock();
      check.run(check.context, waiting_for::turn);
      if (!still_in_process(epoch)) return;
      lock.lock();
    }
    s.loop_running = true;
    held_ = true;
  }
  ~loop_turn() {
    if (!held_) return;
    {
      std::lock_guard lock(s_.turn_mutex);
      s_.loop_running = false;
    }
    s_.turn_free.notify_one();
  }
  loop_turn(const loop_turn&) = delete;
  loop_turn& operator=(const loop_turn&) = delete;

  bool held() const { return held_; }
  // A check forked the process while the loop ran: the turn is the parent's.
  void forsake() { held_ = false; }

 private:
  pool_state& s_;
  bool held_ = false;
};

// The loop on the calling thread itself, checking as a waiting caller does.
// A check that forks leaves the child with the indexes this process made so
// far, which are its parent's too: the child starts again from the first.
void run_here(std::uint64_t first, std::uint64_t last, stretch_body body, void* context,
              wait_check check) {
  std::uint64_t epoch = process_epoch();
  auto next_check = std::chrono::steady_clock::now() + kWaitCheckInterval;
  for (std::uint64_t lo = first; lo < last;) {
    const std::uint64_t hi = lo + std::min(last - lo, kIndexesBetweenLooks);
    body(context, lo, hi);
    lo = hi;
    if (check.run != nullptr && std::chrono::steady_clock::now() >= next_check) {
      check.run(check.context, waiting_for::workers);
      if (!still_in_process(epoch)) {
        epoch = process_epoch();
        lo = first;
      }
      next_check = std::chrono::steady_clock::now() + kWaitCheckInterval;
    }
  }
}

}  // namespace

void thread_pool::run(std::uint64_t first, std::uint64_t last, stretch_body body, void* context,
                      wait_check check) {
  assert(first <= last);
  assert(worker_of_pool != static_cast<const pool_state*>(state_.get()));
  if (first >= last) return;
  shared_state& s = *state_;
  if (waiting_on_pool == &s) return run_here(first, last, body, context, check);
  const std::uint64_t epoch = process_epoch();
  loop_turn one_loop(s, check, epoch);
  if (!one_loop.held()) return run_here(first, last, body, context, check);

  const stretch_plan plan(first, last, s.threads);
  const std::uint64_t loop = s.next_loop++;
  completion done;

  // The slots first: a worker still scanning from the last loop must see
  // them tagged with this loop before any worker can take part in it.
  for (std::size_t k = 0; k < plan.share_count(); ++k) {
    share_slot& slot = s.slots[k];
    std::lock_guard lock(slot.mutex);
    slot.loop = loop;
    slot.set_left(plan.share(k));
  }
  {
    std::lock_guard lock(s.mutex);
    s.unfinished.store(plan.size(), std::memory_order_relaxed);
    s.current = loop_view{loop, plan, body, context, &done};
    s.tickets_left = plan.share_count();
    s.loop = loop;
    s.called_off.store(false, std::memory_order_relaxed);
  }
  // Wake only as many workers as there are shares; the rest sleep on. A
  // wake-up that finds no sleeper is not lost: busy workers check the loop
  // number before they sleep again.
  if (plan.share_count() >= s.threads) {
    s.work_arrived.notify_all();
  } else {
    for (std::size_t k = 0; k < plan.share_count(); ++k) s.work_arrived.notify_one();
  }

  const auto wait_for_workers = [&] {
    std::unique_lock lock(done.mutex);
    done.finished.wait(lock, [&] { return done.done; });
  };
  const auto take_failure = [&] {
    std::lock_guard lock(s.failure_mutex);
    return std::exchange(s.failure, nullptr);
  };
  if (check.run == nullptr) {
    wait_for_workers();
  } else {
    const pool_state* const waiting_before = std::exchange(waiting_on_pool, &s);
    bool forked = false;
    try {
      for (;;) {
        {
          std::unique_lock lock(done.mutex);
          if (done.finished.wait_for(lock, kWaitCheckInterval, [&] { return done.done; })) break;
        }
        {
          const inside_check marked(s);
          check.run(check.context, waiting_for::workers);
        }
        forked = !still_in_process(epoch);
        if (forked) break;
      }
    } catch (...) {
      waiting_on_pool = waiting_before;
      // In a child the check forked, no worker writes any more.
      if (!still_in_process(epoch)) {
        one_loop.forsake();
        throw;
      }
      // The workers still write into the caller's memory and the loop's
      // stack: they stop first, then the check's exception (or the thread's
      // ending) goes on; a failure of the loop is dropped with the loop.
      s.called_off.store(true, std::memory_order_relaxed);
      wait_for_workers();
      take_failure();
      throw;
    }
    waiting_on_pool = waiting_before;
    if (forked) {
      // What the parent's workers wrote before the fork is made again here:
      // the child cannot tell which of their stretches were done.
      one_loop.forsake();
      return run_here(first, last, body, context, check);
    }
  }
  if (const std::exception_ptr failure = take_failure()) std::rethrow_exception(failure);
}

}  // namespace zavrik::pool
