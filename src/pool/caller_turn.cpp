// The caller's turn: one loop at a time holds the workers, and a caller
// waits for its turn running its check, unless the caller that has the turn
// is stuck inside a long check, which may be waiting for it.
#include <chrono>
#include <mutex>

#include "pool/pool_impl.h"
#include "support/process_epoch.h"

namespace zavrik::pool {

inside_check::inside_check(pool_state& s) : s_(s) {
  s_.check_began.store(ticks_now(), std::memory_order_relaxed);
}

inside_check::~inside_check() { s_.check_began.store(0, std::memory_order_relaxed); }

loop_turn::loop_turn(pool_state& s, wait_check check, std::uint64_t epoch) : s_(s) {
  std::unique_lock lock(s.turn_mutex);
  while (!s.turn_free.wait_for(lock, kWaitCheckInterval, [&] { return !s.loop_running; })) {
    if (in_a_long_check(s)) return;
    if (check.run == nullptr) continue;
    lock.unlock();
    check.run(check.context, waiting_for::turn);
    if (!support::still_in_process(epoch)) return;
    lock.lock();
  }
  s.loop_running = true;
  held_ = true;
}

loop_turn::~loop_turn() {
  if (!held_) return;
  {
    std::lock_guard lock(s_.turn_mutex);
    s_.loop_running = false;
  }
  s_.turn_free.notify_one();
}

}  // namespace zavrik::pool
