// The workers' loop: a worker sleeps until a loop is handed out, claims a
// partition of it, runs the chunks of its partition and then steals from
// the others until nothing of the loop is left to claim.
#include <pthread.h>

#include <algorithm>
#include <string>
#include <utility>

#include "pool/pool_impl.h"
#include "support/panic.h"
#include "support/thread_exit.h"
#include "support/thread_identity.h"

namespace zavrik::pool {

thread_local const pool_state* worker_of_pool = nullptr;

namespace {

constexpr const char* kWorkerNamePrefix = "zavrik-worker-";
// The kernel keeps at most 15 characters of a thread's name; the report name
// (set_thread_name) is kept whole.
constexpr std::size_t kOsThreadNameMax = 15;

bool claim_own_chunk(pool_state& s, const loop_claim& claim, index_range& chunk) {
  partition_slot& own = s.slots[claim.partition];
  std::lock_guard lock(own.mutex);
  if (own.loop != claim.loop->number || own.left.empty()) return false;
  chunk = claim.loop->plan.next_chunk(own.left);
  own.set_left({chunk.end, own.left.end});
  return true;
}

// The fullest other partition by the hints, or the worker's own when every
// other looks empty.
std::size_t fullest_other(const pool_state& s, const loop_claim& claim) {
  std::size_t victim = claim.partition;
  std::uint64_t most = 0;
  for (std::size_t j = 0; j < claim.loop->plan.partition_count(); ++j) {
    const std::uint64_t hint = s.slots[j].left_hint.load(std::memory_order_relaxed);
    if (j != claim.partition && hint > most) {
      most = hint;
      victim = j;
    }
  }
  return victim;
}

// Moves the upper half of the fullest other partition into this worker's
// own (empty) slot. False when nothing is left to take: every index of the
// loop is claimed, so this worker's part is over.
bool steal_into_own(pool_state& s, const loop_claim& claim) {
  partition_slot& own = s.slots[claim.partition];
  for (;;) {
    const std::size_t victim = fullest_other(s, claim);
    if (victim == claim.partition) return false;
    partition_slot& from = s.slots[victim];
    // Both locks at once, so the stolen indexes are never in neither slot,
    // where another thief could miss them and go to sleep early.
    std::scoped_lock both(from.mutex, own.mutex);
    if (from.loop != claim.loop->number || own.loop != claim.loop->number) return false;
    if (from.left.empty()) continue;  // the hint was stale; look again
    // A partition with one index left gives it up whole.
    const std::uint64_t middle = from.left.begin + from.left.size() / 2;
    own.set_left({middle, from.left.end});
    from.set_left({from.left.begin, middle});
    return true;
  }
}

// Keeps the loop's first failure for its caller; the others are dropped.
void record_failure(loop_state& loop, const std::exception_ptr& failure) {
  {
    std::lock_guard lock(loop.failure_mutex);
    if (loop.failure) return;
    loop.failure = failure;
  }
  // Written before the chunk counts as done, so before the caller wakes. A
  // loop that was called off carries no failure to its caller, whose call
  // may be over already: no report either.
  if (!loop.called_off.load(std::memory_order_relaxed)) support::write_held_report(failure);
}

void count_down(loop_state& loop, std::uint64_t indexes) {
  if (loop.unfinished.fetch_sub(indexes, std::memory_order_acq_rel) != indexes) return;
  std::lock_guard lock(loop.done_mutex);
  loop.done = true;
  loop.finished.notify_one();
}

bool check_late(const loop_state& loop) {
  const auto due = loop.check_due.load(std::memory_order_relaxed);
  return due != 0 && ticks_now() - due > ticks_of(kLateCheck);
}

// Whether the worker goes on with its chunk; first, while the caller's
// check is late, it sleeps, so that the caller has a CPU to run it on.
bool go_on(const pool_state& s, loop_state& loop) {
  if (check_late(loop) && !in_a_long_check(s)) {
    std::unique_lock lock(loop.check_mutex);
    while (!loop.check_made.wait_for(lock, kRecheckWhileMakingRoom,
                                     [&] { return !check_late(loop); })) {
      if (in_a_long_check(s)) break;
    }
  }
  return !loop.called_off.load(std::memory_order_relaxed);
}

void run_chunk(const pool_state& s, loop_state& loop, index_range chunk) {
  try {
    // A loop that fails on many chunks is one failed call: each failure's
    // report waits here, and only the one carried to the caller is written.
    support::holding_reports held;
    for (std::uint64_t lo = chunk.begin; lo < chunk.end;) {
      if (!go_on(s, loop)) break;
      const std::uint64_t hi = lo + std::min(chunk.end - lo, kIndexesBetweenLooks);
      loop.body(loop.context, lo, hi);
      lo = hi;
    }
  } catch (...) {
    if (support::caught_thread_exit()) throw;
    // The chunk stops here; the rest of the loop carries on, and the caller
    // gets this failure, or an earlier one, when every chunk is done.
    record_failure(loop, std::current_exception());
  }
  count_down(loop, chunk.size());
}

void take_part(pool_state& s, const loop_claim& claim) {
  index_range chunk;
  for (;;) {
    if (claim_own_chunk(s, claim, chunk)) {
      run_chunk(s, *claim.loop, chunk);
    } else if (!steal_into_own(s, claim)) {
      return;
    }
  }
}

// Sleeps until a loop newer than `seen` has a partition no worker has
// claimed, and claims it; false when the pool stops.
bool wait_for_claim(pool_state& s, std::uint64_t& seen, loop_claim& claim) {
  std::unique_lock lock(s.mutex);
  for (;;) {
    s.work_arrived.wait(lock, [&] { return s.stopping || s.loop != seen; });
    if (s.stopping) return false;
    seen = s.loop;
    // Every partition is claimed already: the loop has all the workers it
    // can use.
    if (s.partitions_unclaimed == 0) continue;
    claim.loop = s.current;
    claim.partition = s.current->plan.partition_count() - s.partitions_unclaimed;
    --s.partitions_unclaimed;
    return true;
  }
}

void name_this_worker(std::size_t k) {
  support::set_thread_name(kWorkerNamePrefix + std::to_string(k));
  // The OS name only helps debuggers and ps; a failure to set it is no
  // reason to lose the worker. Linux keeps 15 characters of a thread's
  // name, so tools that read /proc see the short form, "zavrik-w12";
  // reports use the full name.
  const std::string os_name = "zavrik-w" + std::to_string(k);
  (void)pthread_setname_np(pthread_self(), os_name.substr(0, kOsThreadNameMax).c_str());
}

}  // namespace

void worker_main(std::shared_ptr<pool_state> state, std::size_t k) {
  pool_state& s = *state;
  name_this_worker(k);
  support::assign_thread_identity_number();
  worker_of_pool = &s;
  {
    std::lock_guard lock(s.mutex);
    ++s.started;
  }
  s.worker_started.notify_all();

  std::uint64_t seen = 0;
  for (loop_claim claim; wait_for_claim(s, seen, claim); claim = {}) take_part(s, claim);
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

}  // namespace zavrik::pool
