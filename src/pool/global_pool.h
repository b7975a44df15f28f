// The process-wide pool.
//
// Built once, on the first demand, under a one-time guard; its size comes
// from the pool-size settings (pool_size.h), read at that moment only. Its
// workers are detached and never joined: the pool lives until the process
// ends. A failed build is final for the process.
//
// fork(): a child has none of the parent's workers, only a copy of the
// pool's memory. The child forgets the parent's pool (without touching it,
// as its locks may be held by threads that no longer exist) and builds its
// own on its first demand; also a child created by a raw fork system call,
// which runs no fork handler (found as support/process_epoch.h finds it,
// and out of reach where it is).
#pragma once

#include <cstddef>

#include "pool/pool.h"

namespace zavrik::pool {

inline constexpr const char* kPoolNotInitialized =
    "The global thread pool has not been initialized.";

// The pool, built on first call. Fails (panic) with kPoolNotInitialized,
// ": " and the cause when it cannot be built, now or in an earlier call.
thread_pool& global_pool();

}  // namespace zavrik::pool
