// Native work that touches no Python object, and the interpreter.
//
// With the interpreter lock (every abi3 build, and an abi3t module on a
// build with the lock) the calling thread keeps the lock for the whole call,
// as callers are promised. On a free-threaded interpreter there is no lock
// to keep, but an attached thread still holds up the collector's
// stop-the-world pauses, every other thread's with them; so long native
// work runs detached, and the thread attaches again before it returns or
// its failure goes on.
#pragma once

#include <utility>

#include "binding/python.h"

namespace zavrik::binding {

#if defined(ZAVRIK_ABI3T)
// Reads, once (when the module is filled), whether the interpreter is a
// free-threaded build.
void note_interpreter_build();
// Whether it is, as last read: a build with the lock until then.
bool free_threaded_now();

class detached_thread {
 public:
  detached_thread() : state_(PyEval_SaveThread()) {}
  ~detached_thread() { PyEval_RestoreThread(state_); }
  detached_thread(const detached_thread&) = delete;
  detached_thread& operator=(const detached_thread&) = delete;

 private:
  PyThreadState* state_;
};
#endif

// work(), detached from the interpreter when calls run with no lock.
template <class Work>
auto detached_when_free_threaded(Work&& work) {
#if defined(ZAVRIK_ABI3T)
  if (free_threaded_now()) {
    detached_thread detached;
    return std::forward<Work>(work)();
  }
#endif
  return std::forward<Work>(work)();
}

}  // namespace zavrik::binding
