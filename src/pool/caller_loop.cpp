// The loop on the caller's own thread, where the workers cannot be had: for
// a loop that the caller's own check asks for, for a caller behind a long
// check, and in a child that a check forked, which has none of its parent's
// workers. A check that forks while the loop runs here leaves the child with
// the indexes this process made so far, which are its parent's too: the
// child starts again from the first.
#include <algorithm>
#include <chrono>

#include "pool/pool_impl.h"
#include "support/process_epoch.h"

namespace zavrik::pool {
namespace {

// Makes the indexes from lo on until all are made or, with a check, a check
// interval has passed; returns the first index not made.
std::uint64_t make_for_an_interval(const loop_request& request, std::uint64_t lo) {
  const auto until = std::chrono::steady_clock::now() + kWaitCheckInterval;
  while (lo < request.last) {
    const std::uint64_t hi = lo + std::min(request.last - lo, kIndexesBetweenLooks);
    request.body(request.context, lo, hi);
    lo = hi;
    if (request.check.run != nullptr && std::chrono::steady_clock::now() >= until) break;
  }
  return lo;
}

}  // namespace

// As on the workers, the check runs once more when every index is made.
void run_here(const loop_request& request) {
  std::uint64_t epoch = support::process_epoch();
  for (std::uint64_t lo = request.first;;) {
    lo = make_for_an_interval(request, lo);
    if (request.check.run == nullptr) return;
    request.check.run(request.check.context, waiting_for::workers);
    if (!support::still_in_process(epoch)) {
      epoch = support::process_epoch();
      lo = request.first;
    } else if (lo == request.last) {
      return;
    }
  }
}

}  // namespace zavrik::pool
