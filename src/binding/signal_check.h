// The signal handlers that are due, run while a thread waits on long native
// work (binding/threads.h).
#pragma once

#include "binding/python.h"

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

}  // namespace zavrik::binding
