#include "pool/global_pool.h"

#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>

#include "pool/pool_size.h"
#include "support/panic.h"
#include "support/process_epoch.h"

namespace zavrik::pool {
namespace {

// The one-time guard and what it guards: the pool, or why it could not be
// built. A cell is created on first demand and then kept; the pool in it is
// never destroyed and its workers are detached, since it serves until the
// process ends and nothing is gained by stopping threads at exit.
struct pool_cell {
  explicit pool_cell(std::uint64_t created_in) : epoch(created_in) {}
  const std::uint64_t epoch;  // of the process that created the cell
  std::mutex mutex;
  thread_pool* pool = nullptr;
  std::optional<std::string> failure;  // set once, and then final
};

// The current process's cell; nullptr until the first demand, and again in a
// child right after fork(). std::call_once could not be set back that way.
std::atomic<pool_cell*> current_cell{nullptr};

// A forked child has the parent's memory but none of its workers, and
// perhaps a cell mutex that a vanished parent thread held. So the old cell,
// its pool and its locks are left untouched and simply forgotten (leaked);
// the child's first demand creates a new cell and builds a pool of the
// child's own. The fork handler forgets the cell at once; a child created
// without the handlers (a raw fork system call) finds at its first demand
// that the cell was created in another process (support/process_epoch.h).
void forget_parent_pool() { current_cell.store(nullptr, std::memory_order_relaxed); }

// Registered once for the whole line of processes, since a child inherits
// it. Without it a child still finds the parent's cell out, so a failure to
// register costs nothing.
[[maybe_unused]] const int fork_handler_error =
    pthread_atfork(nullptr, nullptr, forget_parent_pool);

pool_cell& cell() {
  pool_cell* existing = current_cell.load(std::memory_order_acquire);
  for (;;) {
    if (existing != nullptr && support::still_in_process(existing->epoch)) return *existing;
    // Concurrent first demands race to publish a cell; one wins, the others
    // drop theirs.
    auto fresh = std::make_unique<pool_cell>(support::process_epoch());
    if (current_cell.compare_exchange_strong(existing, fresh.get(), std::memory_order_acq_rel,
                                             std::memory_order_acquire)) {
      return *fresh.release();
    }
  }
}

// Builds the pool into the cell, or records why it could not be built.
void build(pool_cell& c) {
  try {
    auto pool = std::make_unique<thread_pool>(pool_thread_count());
    pool->detach();
    c.pool = pool.release();
  } catch (const std::system_error& e) {
    // A worker that could not start: the OS's own error text, taken from the
    // code, since C++ runtimes word what() differently around it.
    c.failure = e.code().message();
  } catch (const std::exception& e) {
    c.failure = e.what();
  }
}

}  // namespace

thread_pool& global_pool() {
  pool_cell& c = cell();
  std::lock_guard lock(c.mutex);
  if (c.pool == nullptr && !c.failure) build(c);
  if (c.failure) support::panic(std::string(kPoolNotInitialized) + ": " + *c.failure);
  return *c.pool;
}

}  // namespace zavrik::pool
