// A small fork-join pool: T worker threads and one blocking, order-preserving
// loop over a half-open index range.
//
// The range is cut into contiguous stretches, a few per worker; a worker
// that runs dry takes over part of another's. The calling thread is never a
// worker: it sleeps on a wait object of its own until the last stretch is
// done, and completion publishes every write the workers made. Idle workers
// sleep. The first failure (exception) of a task is carried back to the
// caller and rethrown there; the other stretches still run to the end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

namespace zavrik::pool {

// Runs the body for the indexes [first, last) in ascending order.
using stretch_body = void (*)(void* context, std::uint64_t first, std::uint64_t last);

class thread_pool {
 public:
  // Starts `threads` workers (at least 1). Each is given its thread identity
  // number and its report name as it starts. Throws std::system_error when
  // a thread cannot be started; the workers already started are told to end.
  explicit thread_pool(std::size_t threads);
  thread_pool(const thread_pool&) = delete;
  thread_pool& operator=(const thread_pool&) = delete;
  ~thread_pool();

  std::size_t thread_count() const;

  // Runs body over [first, last) on the workers and returns when every index
  // is done, rethrowing the first failure of a stretch. An empty range
  // returns at once. Not reentrant: one loop at a time per pool.
  void run(std::uint64_t first, std::uint64_t last, stretch_body body, void* context);

  // The same with a callable taking one index.
  template <class Task>
  void for_each_index(std::uint64_t first, std::uint64_t last, Task& task) {
    run(first, last,
        [](void* context, std::uint64_t lo, std::uint64_t hi) {
          Task& t = *static_cast<Task*>(context);
          for (std::uint64_t i = lo; i < hi; ++i) t(i);
        },
        &task);
  }

 private:
  struct shared_state;
  std::shared_ptr<shared_state> state_;
};

}  // namespace zavrik::pool
