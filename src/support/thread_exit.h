// The unwinding that ends a thread from inside (pthread_exit, and so an
// interpreter that ends a daemon thread asking for its lock back while it
// shuts down). It runs the cleanups of every frame on its way and must come
// out of each one as it went in: a catch that ends it aborts the process,
// and so does a noexcept frame on its way. So every catch (...) lets it
// through first, with `catch (const thread_exit&) { throw; }`.
#pragma once

#if defined(__GLIBCXX__)
#include <cxxabi.h>
#endif

namespace zavrik {

#if defined(__GLIBCXX__)
using thread_exit = abi::__forced_unwind;
#else
// Other C++ runtimes give it no type of its own and do not enter a catch
// (...) for it: this one is never thrown.
struct thread_exit {};
#endif

}  // namespace zavrik
