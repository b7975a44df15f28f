// Long native work in the abi3t build (binding/threads.h), which loads on
// CPython 3.15's free-threaded builds and on its builds with the lock.
#pragma once

#include <utility>

#include "binding/python.h"
#include "binding/python_calls.h"
#include "binding/signal_check.h"

namespace zavrik::binding {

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

template <class Work>
auto detached_when_free_threaded(Work&& work) {
  if (free_threaded_now()) {
    detached_thread detached;
    signal_check check(detached.state());
    return std::forward<Work>(work)(check);
  }
  signal_check check;
  return std::forward<Work>(work)(check);
}

}  // namespace zavrik::binding
