// The unwinding that ends a thread from inside (pthread_exit, and so an
// interpreter that ends a daemon thread asking for its lock back while it
// shuts down). It runs the cleanups of every frame on its way and must come
// out of each one as it went in: a catch that ends it aborts the process,
// and so does a noexcept frame on its way. A catch (...) enters for it, so
// each one lets it through first:
//
//   catch (...) { if (caught_thread_exit()) throw; ... }
//
// It is no C++ exception, and has no object to bind a handler to. Nor can
// a catch (...) take it while another handler is active (the C++ runtime
// ends the process then), so no code that may run Python code, where the
// thread can be ended, runs inside a handler: the handler keeps what it
// caught and the work goes on after it.
#pragma once

#include <exception>

namespace zavrik::support {

// Inside a handler: whether it caught no C++ exception but the thread's
// ending (or another runtime's unwinding, which must go on just the same).
inline bool caught_thread_exit() { return !std::current_exception(); }

}  // namespace zavrik::support
