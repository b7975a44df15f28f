// Thread identity numbers: 1, 2, 3 ... one per thread of the process, from
// a process-wide counter advanced by compare-and-swap. The counter never
// wraps; running out of numbers is fatal.
#pragma once

#include <cstdint>

namespace zavrik::support {

// The calling thread's number, handed out on first need.
std::uint64_t thread_identity_number();

// Hands the calling thread its number now; the pool calls this as a worker
// starts so that workers are numbered in the order they were started.
void assign_thread_identity_number();

}  // namespace zavrik::support
