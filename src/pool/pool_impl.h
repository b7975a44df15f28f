// The pool's private parts, which its files share: the state of one loop,
// the partition slots, the state the workers and the callers share, and what
// each file gives the others: the workers' loop (worker_loop.cpp), the
// caller's turn (caller_turn.cpp) and the loop on the caller's own thread
// (caller_loop.cpp).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pool/monotonic_condition.h"
#include "pool/partition.h"
#include "pool/pool.h"

namespace zavrik::pool {

// How late a caller's check must be before the workers make room for it:
// later than a caller with a CPU of its own ever is, and short beside the
// wait for a check.
inline constexpr std::chrono::milliseconds kLateCheck{20};

inline std::chrono::steady_clock::rep ticks_now() {
  return std::chrono::steady_clock::now().time_since_epoch().count();
}

inline std::chrono::steady_clock::rep ticks_of(std::chrono::nanoseconds duration) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(duration).count();
}

// How long a worker that makes room for a late check sleeps before it looks
// whether the caller has been inside that check for long (a signal handler
// that makes its own identifiers, say), which the workers need not wait for.
inline constexpr std::chrono::milliseconds kRecheckWhileMakingRoom{100};

// What a caller asks of the pool: body over [first, last) on context, which
// owner (when set) keeps alive for the workers.
struct loop_request {
  std::uint64_t first = 0;
  std::uint64_t last = 0;
  chunk_body body = nullptr;
  void* context = nullptr;
  std::shared_ptr<void> owner;
  wait_check check;
};

// One loop, from its hand-out to the last participating worker's leaving.
// The caller and each participating worker hold it by shared_ptr, and no
// worker reads the pool's loop fields again once it has its claim: by the
// time a slow worker looks, they may describe the next loop already. A
// caller that leaves a called-off loop early leaves it whole to the workers
// still inside it, and `owner` keeps their context alive with it.
struct loop_state {
  loop_state(std::uint64_t number, const range_partition& plan, const loop_request& request)
      : number(number),
        plan(plan),
        body(request.body),
        context(request.context),
        owner(request.owner),
        unfinished(plan.size()) {}

  const std::uint64_t number;
  const range_partition plan;
  const chunk_body body;
  void* const context;
  const std::shared_ptr<void> owner;

  // Indexes not yet finished (or abandoned by a failing chunk). Counted
  // down once per chunk; the worker that brings it to zero sets `done`. The
  // acq_rel read-modify-writes chain every worker's writes to that last
  // worker, and `done_mutex` carries them on to the caller.
  std::atomic<std::uint64_t> unfinished;
  // Set when the caller's check threw: the rest of the loop is not run,
  // only counted down.
  std::atomic<bool> called_off{false};

  std::mutex done_mutex;
  monotonic_condition finished;
  bool done = false;

  // When the caller's next check is due, in steady-clock ticks; 0 when it
  // runs none. A worker that finds the check late by kLateCheck sleeps on
  // `check_made` until the caller has made it, or has been inside it for
  // longer than a check interval: a caller that late has no CPU, since the
  // workers have them all (there are more workers than CPUs), and only
  // workers that sleep give it one.
  std::atomic<std::chrono::steady_clock::rep> check_due{0};
  std::mutex check_mutex;
  monotonic_condition check_made;

  std::mutex failure_mutex;
  std::exception_ptr failure;  // the loop's first
};

// A participating worker's hold on a loop: the loop, and which partition
// slot is its own.
struct loop_claim {
  std::shared_ptr<loop_state> loop;
  std::size_t partition = 0;
};

// The indexes a partition has left. Its owner claims chunks from the front,
// thieves take the upper half. `left_hint` mirrors left.size() so that a
// thief can look for the fullest partition without taking every lock; it is
// written only under `mutex`, and a thief always rechecks under the lock.
//
// `loop` says which loop the indexes belong to. A worker that left a loop
// late may still be scanning slots when the next loop has filled them; a
// slot tagged with another loop tells it that its own loop is over there.
struct alignas(64) partition_slot {
  std::mutex mutex;
  std::uint64_t loop = 0;
  index_range left;
  std::atomic<std::uint64_t> left_hint{0};

  void set_left(index_range r) {
    left = r;
    left_hint.store(r.size(), std::memory_order_relaxed);
  }
};

// Everything the workers and the callers share. Each worker holds it by
// shared_ptr, so it outlives the thread_pool object for detached workers.
struct pool_state {
  explicit pool_state(std::size_t thread_count)
      : threads(thread_count), slots(std::make_unique<partition_slot[]>(thread_count)) {}

  const std::size_t threads;
  const std::unique_ptr<partition_slot[]> slots;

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

  // Guards everything down to the end.
  std::mutex mutex;
  std::condition_variable work_arrived;
  std::condition_variable worker_started;
  std::size_t started = 0;
  bool stopping = false;
  std::uint64_t loop = 0;  // the latest loop handed out; 0 before the first
  // The loop handed out, until its caller withdraws it.
  std::shared_ptr<loop_state> current;
  std::size_t partitions_unclaimed = 0;  // of `current`, by no worker yet
};

// Whether the caller that has the turn has been inside one check for longer
// than a check interval: a signal handler that takes that long may be
// waiting for another thread, and need not be waited for.
inline bool in_a_long_check(const pool_state& s) {
  const auto began = s.check_began.load(std::memory_order_relaxed);
  return began != 0 && ticks_now() - began > ticks_of(kWaitCheckInterval);
}

// Set on each worker to its pool, so that a task that starts a loop on its
// own pool is caught in test builds instead of waiting forever.
extern thread_local const pool_state* worker_of_pool;

// Set on a caller while its loop holds the pool's workers; a loop its check
// asks for meanwhile cannot have them.
extern thread_local const pool_state* waiting_on_pool;

// The body of worker k of the pool (worker_loop.cpp).
void worker_main(std::shared_ptr<pool_state> state, std::size_t k);
// Tells the workers to end and joins those that are joinable.
void stop_workers(pool_state& s, std::vector<std::thread>& workers);

// The loop on the calling thread itself, checking as a waiting caller does
// (caller_loop.cpp).
void run_here(const loop_request& request);

// One caller's turn at the pool, from its start to its end; or none
// (held() false), which leaves the pool alone and makes the range on the
// calling thread. None in a child that a check forked, whose pool state may
// be held by threads it does not have; and none while the turn's caller is
// stuck in a long check, which may be waiting for this one
// (caller_turn.cpp).
class loop_turn {
 public:
  loop_turn(pool_state& s, wait_check check, std::uint64_t epoch);
  ~loop_turn();
  loop_turn(const loop_turn&) = delete;
  loop_turn& operator=(const loop_turn&) = delete;

  bool held() const { return held_; }
  // A check forked the process while the loop ran: the turn is the parent's.
  void forsake() { held_ = false; }

 private:
  pool_state& s_;
  bool held_ = false;
};

// Marks the turn's caller as inside its check for the check's length.
class inside_check {
 public:
  explicit inside_check(pool_state& s);
  ~inside_check();
  inside_check(const inside_check&) = delete;
  inside_check& operator=(const inside_check&) = delete;

 private:
  pool_state& s_;
};

}  // namespace zavrik::pool
