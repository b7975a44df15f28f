// The pool object and a caller's loop: the hand-out to the workers, the
// wait with its checks, and the call-off.
#include "pool/pool.h"

#include <algorithm>
#include <cassert>
#include <exception>
#include <mutex>
#include <utility>

#include "pool/pool_impl.h"
#include "support/process_epoch.h"

namespace zavrik::pool {

thread_local const pool_state* waiting_on_pool = nullptr;

namespace {

// Marks the calling thread as waiting on the pool's workers while it lives.
class waiting_on {
 public:
  explicit waiting_on(const pool_state& s) : before_(std::exchange(waiting_on_pool, &s)) {}
  ~waiting_on() { waiting_on_pool = before_; }
  waiting_on(const waiting_on&) = delete;
  waiting_on& operator=(const waiting_on&) = delete;

 private:
  const pool_state* before_;
};

// The caller's next check is due `after` from now (none when zero); workers
// that made room for the last go on.
void expect_check(loop_state& loop, std::chrono::nanoseconds after) {
  {
    std::lock_guard lock(loop.check_mutex);
    loop.check_due.store(after.count() == 0 ? 0 : ticks_now() + ticks_of(after),
                         std::memory_order_relaxed);
  }
  loop.check_made.notify_all();
}

// Workers that make room for the check keep it while the check runs, and
// it may be preempted too; a check that runs long frees them
// (in_a_long_check).
void run_check(pool_state& s, wait_check check) {
  const inside_check inside(s);
  check.run(check.context, waiting_for::workers);
}

// Tags the slots with a new loop, fills them, and wakes the workers.
std::shared_ptr<loop_state> hand_out(pool_state& s, const loop_request& request) {
  const range_partition plan(request.first, request.last, s.threads);
  auto loop = std::make_shared<loop_state>(s.next_loop++, plan, request);
  // Before a worker runs: once they run, the caller may have no CPU.
  if (request.check.run != nullptr) expect_check(*loop, kWaitCheckInterval);
  // The slots first: a worker still scanning from the last loop must see
  // them tagged with this loop before any worker can take part in it.
  for (std::size_t k = 0; k < plan.partition_count(); ++k) {
    partition_slot& slot = s.slots[k];
    std::lock_guard lock(slot.mutex);
    slot.loop = loop->number;
    slot.set_left(plan.partition(k));
  }
  {
    std::lock_guard lock(s.mutex);
    s.current = loop;
    s.partitions_unclaimed = plan.partition_count();
    s.loop = loop->number;
  }
  // Wake only as many workers as there are partitions; the rest sleep on. A
  // wake-up that finds no sleeper is not lost: busy workers check the loop
  // number before they sleep again.
  if (plan.partition_count() >= s.threads) {
    s.work_arrived.notify_all();
  } else {
    for (std::size_t k = 0; k < plan.partition_count(); ++k) s.work_arrived.notify_one();
  }
  return loop;
}

// Takes the loop back from the pool, so that the pool holds nothing of it
// (its context above all) once its caller has gone: only the workers still
// inside it do.
void withdraw(pool_state& s) {
  std::lock_guard lock(s.mutex);
  s.current.reset();
  s.partitions_unclaimed = 0;
}

// Whether the loop's workers are done, waiting for them at most timeout.
bool wait_for_workers(loop_state& loop, std::chrono::nanoseconds timeout) {
  std::unique_lock lock(loop.done_mutex);
  return loop.finished.wait_for(lock, timeout, [&] { return loop.done; });
}

void wait_for_workers(loop_state& loop) {
  std::unique_lock lock(loop.done_mutex);
  loop.finished.wait(lock, [&] { return loop.done; });
}

// The check threw. The workers may still write into the caller's memory:
// a caller that shares it with them (the loop's owner) waits a short grace
// for those that run, and leaves the rest to stop on their own, holding the
// loop; any other caller waits until none runs the body any more. A failure
// of the loop is dropped with the loop.
void call_off(pool_state& s, loop_state& loop) {
  loop.called_off.store(true, std::memory_order_relaxed);
  expect_check(loop, {});
  if (loop.owner) {
    wait_for_workers(loop, kCallOffGrace);
  } else {
    wait_for_workers(loop);
  }
  withdraw(s);
}

enum class wait_end : std::uint8_t { done, forked };

// Waits for the loop's workers, running the check after every interval and
// once they are done; a check that throws calls the loop off first.
wait_end wait_with_checks(pool_state& s, loop_state& loop, wait_check check, std::uint64_t epoch,
                          loop_turn& turn) {
  const waiting_on marked(s);
  try {
    for (;;) {
      const bool done = wait_for_workers(loop, kWaitCheckInterval);
      run_check(s, check);
      if (!support::still_in_process(epoch)) return wait_end::forked;
      if (done) return wait_end::done;
      expect_check(loop, kWaitCheckInterval);
    }
  } catch (...) {
    // In a child the check forked, no worker writes any more, and the pool
    // is the parent's.
    if (!support::still_in_process(epoch)) {
      turn.forsake();
      throw;
    }
    call_off(s, loop);
    throw;
  }
}

void rethrow_failure(loop_state& loop) {
  std::exception_ptr failure;
  {
    std::lock_guard lock(loop.failure_mutex);
    failure = std::exchange(loop.failure, nullptr);
  }
  if (failure) std::rethrow_exception(failure);
}

void run_loop(pool_state& s, const loop_request& request) {
  assert(request.first <= request.last);
  assert(worker_of_pool != &s);
  if (request.first >= request.last) return;
  if (waiting_on_pool == &s) return run_here(request);
  const std::uint64_t epoch = support::process_epoch();
  loop_turn turn(s, request.check, epoch);
  if (!turn.held()) return run_here(request);

  const std::shared_ptr<loop_state> loop = hand_out(s, request);
  if (request.check.run == nullptr) {
    wait_for_workers(*loop);
  } else if (wait_with_checks(s, *loop, request.check, epoch, turn) == wait_end::forked) {
    // What the parent's workers wrote before the fork is made again here:
    // the child cannot tell which of their chunks were done.
    turn.forsake();
    return run_here(request);
  }
  withdraw(s);
  rethrow_failure(*loop);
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

void thread_pool::run(std::uint64_t first, std::uint64_t last, chunk_body body, void* context,
                      wait_check check) {
  run_loop(*state_, {first, last, body, context, nullptr, check});
}

void thread_pool::run(std::uint64_t first, std::uint64_t last, chunk_body body,
                      std::shared_ptr<void> context, wait_check check) {
  void* const raw = context.get();
  run_loop(*state_, {first, last, body, raw, std::move(context), check});
}

}  // namespace zavrik::pool
