#include "support/thread_identity.h"

#include <atomic>
#include <limits>

#include "support/panic.h"

namespace zavrik::support {
namespace {

std::atomic<std::uint64_t> last_handed_out{0};

// 0 until the thread is given its number; kept for the thread's life. A
// forked child keeps the forking thread's number, and the counter carries
// on from the parent's value, so no number is reused within the child.
thread_local std::uint64_t this_thread_number = 0;

std::uint64_t next_number() {
  std::uint64_t last = last_handed_out.load(std::memory_order_relaxed);
  do {
    if (last == std::numeric_limits<std::uint64_t>::max()) {
      panic("failed to generate unique thread ID: bitspace exhausted");
    }
  } while (!last_handed_out.compare_exchange_weak(last, last + 1, std::memory_order_relaxed));
  return last + 1;
}

}  // namespace

std::uint64_t thread_identity_number() {
  if (this_thread_number == 0) this_thread_number = next_number();
  return this_thread_number;
}

void assign_thread_identity_number() { (void)thread_identity_number(); }

}  // namespace zavrik::support
