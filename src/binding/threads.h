// Native work that touches no Python object, and the interpreter.
//
// With the interpreter lock (every abi3 build, and an abi3t module on a
// build with the lock) the calling thread keeps the lock for the whole call,
// as callers are promised. A second thread's call can only start while a
// first one lets the lock go inside a signal handler it runs, and the pool
// has the second make its identifiers on its own thread once that handler
// has run past a check interval (pool/pool.h), so neither waits for the
// other. On a free-threaded interpreter there is no lock
// to keep, but an attached thread still holds up the collector's
// stop-the-world pauses, every other thread's with them; so long native
// work runs detached, and the thread attaches again before it returns or
// its failure goes on.
//
// Either way a thread that waits on long native work runs the signal
// handlers that are due now and then (signal_check), so that a Ctrl-C ends
// the wait; a detached thread attaches for that.
#pragma once

#include <utility>

#include "binding/python.h"
#include "binding/python_calls.h"

namespace zavrik::binding {

// Runs the signal handlers that are due (CPython runs them on its main
// thread alone) and throws, as a python_error, what one of them raised;
// attached for it when the thread is detached.
class signal_check {
 public:
  explicit signal_check(PyThreadState* detached = nullptr) : detached_(detached) {}
  void operator()();

 private:
  PyThreadState* detached_;
};

#if defined(ZAVRIK_ABI3T)
// Reads, once (when the module is filled), whether the interpreter is a
// free-threaded build.
void note_interpreter_build();
// Whether it is, as last read: a build with the lock until then.
bool free_threaded_now();

class detached_thread {
 public:
  detached_thread() : state_(PyEval_SaveThread()) {}
  // Where an interpreter that shuts down may end the thread.
  ~detached_thread() noexcept(false) { attach(state_); }
  PyThreadState* state() const { return state_; }
  detached_thread(const detached_thread&) = delete;
  detached_thread& operator=(const detached_thread&) = delete;

 private:
  PyThreadState* state_;
};
#endif

// work(check), detached from the interpreter when calls run with no lock;
// check is the signal_check for the thread as it then is.
template <class Work>
auto detached_when_free_threaded(Work&& work) {
#if defined(ZAVRIK_ABI3T)
  if (free_threaded_now()) {
    detached_thread detached;
    signal_check check(detached.state());
    return std::forward<Work>(work)(check);
  }
#endif
  signal_check check;
  return std::forward<Work>(work)(check);
}

}  // namespace zavrik::binding
