#include "binding/signal_check.h"

#include "binding/error.h"
#include "binding/python_calls.h"
#include "support/thread_exit.h"

namespace zavrik::binding {

void signal_check::operator()() {
  if (detached_ == nullptr) {
    check_status(PyErr_CheckSignals());
    return;
  }
  attach(detached_);
  try {
    check_status(PyErr_CheckSignals());
  } catch (...) {
    // A thread that the interpreter ended is not attached any more.
    if (!support::caught_thread_exit()) detached_ = PyEval_SaveThread();
    throw;
  }
  detached_ = PyEval_SaveThread();
}

}  // namespace zavrik::binding
