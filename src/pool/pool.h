// A small fork-join pool: T worker threads and one blocking, order-preserving
// loop over a half-open index range.
//
// The range is partitioned into contiguous chunks, a few per worker; a worker
// that runs dry steals part of another's partition. The calling thread is
// never a worker: it waits on a wait object of its own until the last chunk
// is done (waking only for its check, below), and completion publishes every
// write the workers made. Idle workers sleep. The first failure (exception)
// of a task is carried back to the caller and rethrown there; the other
// chunks still run to the end. Of the failure reports (support/panic.h)
// only the carried failure's is written: one failed loop, one report.
//
// A caller may give a wait check, which it runs every kWaitCheckInterval
// while it waits, and once more when the workers are done, so that what the
// check looks for (a signal, say) ends the loop it arrived in, not the next.
// When the check throws, the loop is called off: each worker stops within
// kIndexesBetweenLooks indexes once it runs again, and the check's exception
// goes on to the caller. So a caller can be interrupted without the pool
// knowing what interrupted it. A worker that the system does not run (the
// pool has more workers than CPUs) sees the call-off late: a caller that
// shares its context with the workers waits for them at most
// kCallOffGrace, then leaves them the context, which they let go of when
// the last has stopped; a caller that does not waits for them all. For the
// same reason a caller may have no CPU for its check: workers that find the
// check late sleep until the caller has made it.
//
// A check that forks the process (a signal handler may) leaves a child with
// the pool's memory but none of its workers: there, once the check returns,
// the caller makes its whole range on its own thread, touching none of the
// pool's state, whose locks may be held by threads the child does not have.
//
// A caller waiting for its turn while the caller that has it has been in
// one check for longer than kWaitCheckInterval makes its range on its own
// thread instead: the check may be waiting for it (a signal handler that
// joins the waiting caller's thread).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

namespace zavrik::pool {

// Runs the body for the indexes [first, last) in ascending order.
using chunk_body = void (*)(void* context, std::uint64_t first, std::uint64_t last);

// What a waiting caller waits for: its turn, while another caller's loop
// holds the workers, or its own loop's workers.
enum class waiting_for : std::uint8_t { turn, workers };

// Run on the waiting caller's thread; throws to call the loop off.
struct wait_check {
  void (*run)(void* context, waiting_for what) = nullptr;
  void* context = nullptr;
};
inline constexpr std::chrono::milliseconds kWaitCheckInterval{20};
// A worker looks whether its loop was called off after this many indexes:
// a few milliseconds of identifiers, and far more work than the look.
inline constexpr std::uint64_t kIndexesBetweenLooks = 256;
// How long a called-off caller that shares its context waits for the
// workers: long enough for workers that have CPUs of their own, which stop
// well within it, so that the context usually goes before the caller
// returns.
inline constexpr std::chrono::milliseconds kCallOffGrace{20};

class thread_pool {
 public:
  // Starts `threads` workers (at least 1), one after another: each is given
  // its thread identity number and its name ("zavrik-worker-<k>") before the
  // next is started, so the numbers follow k. Throws std::system_error when
  // a thread cannot be started; the workers already started are told to end
  // and joined first.
  explicit thread_pool(std::size_t threads);
  thread_pool(const thread_pool&) = delete;
  thread_pool& operator=(const thread_pool&) = delete;
  // Tells the workers to end. Joins them unless they were detached; a
  // detached worker keeps the shared state alive until it has left.
  ~thread_pool();

  // Lets the workers go: they are never joined, and they end only when the
  // pool is destroyed or the process ends. For a pool that lives as long as
  // the process (global_pool.h).
  void detach();

  std::size_t thread_count() const;

  // Runs body over [first, last) on the workers and returns when every index
  // is done, rethrowing the first failure of a chunk. An empty range
  // returns at once. One loop at a time per pool: loops asked for by several
  // threads run one after another (the check runs while a caller waits for
  // its turn too), and a task must not start a loop on the pool that runs it
  // (it would wait for itself). A loop asked for by a caller's own check,
  // while its loop holds the workers, runs on the caller's thread, in order,
  // with the same checks. A loop that is called off returns once no worker
  // runs the body any more.
  void run(std::uint64_t first, std::uint64_t last, chunk_body body, void* context,
           wait_check check = {});
  // The same with a context the workers share: a loop that is called off
  // returns within kCallOffGrace, and a worker still inside the body keeps
  // the context alive until it has left the loop.
  void run(std::uint64_t first, std::uint64_t last, chunk_body body, std::shared_ptr<void> context,
           wait_check check = {});

  // The same with a callable taking one index.
  template <class Task>
  void for_each_index(std::uint64_t first, std::uint64_t last, Task& task) {
    run(
        first, last,
        [](void* context, std::uint64_t lo, std::uint64_t hi) {
          Task& t = *static_cast<Task*>(context);
          for (std::uint64_t i = lo; i < hi; ++i) t(i);
        },
        &task);
  }

 private:
  struct shared_state;
  std::shared_ptr<shared_state> state_;
  std::vector<std::thread> workers_;
};

}  // namespace zavrik::pool
