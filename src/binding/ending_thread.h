// A thread that the interpreter ends inside Python code that a call runs
// (support/thread_exit.h) unwinds through the call's frames without the
// interpreter lock, and never gets it back: what they would drop must be
// left as it is, since freeing an object without the lock corrupts the
// interpreter's memory. So every call that can run Python code, or take the
// lock back, goes through python_code, which notes the ending as it passes,
// before the frames that hold references are cleaned up; ref's destructor
// looks. Those calls stand together in binding/python_calls.h.
#pragma once

#include <atomic>
#include <utility>

#include "support/thread_exit.h"

namespace zavrik::binding {
namespace ending_thread_detail {

// Whether any thread was ended so, which the common path reads alone.
inline std::atomic<bool> any{false};
inline thread_local bool this_one = false;

}  // namespace ending_thread_detail

inline bool thread_is_ending() {
  return ending_thread_detail::any.load(std::memory_order_relaxed) &&
         ending_thread_detail::this_one;
}

// call(), which may run Python code.
template <class Call>
decltype(auto) python_code(Call&& call) {
  try {
    return std::forward<Call>(call)();
  } catch (...) {
    if (support::caught_thread_exit()) {
      ending_thread_detail::this_one = true;
      ending_thread_detail::any.store(true, std::memory_order_relaxed);
    }
    throw;
  }
}

}  // namespace zavrik::binding
