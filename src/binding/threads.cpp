#include "binding/threads.h"

#include "binding/error.h"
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
    if (!caught_thread_exit()) detached_ = PyEval_SaveThread();
    throw;
  }
  detached_ = PyEval_SaveThread();
}

}  // namespace zavrik::binding

#if defined(ZAVRIK_ABI3T)

#include <atomic>
#include <optional>
#include <string>

#include "binding/text.h"

namespace zavrik::binding {
namespace {

std::atomic<bool> free_threaded_build{false};

}  // namespace

void note_interpreter_build() {
  // A free-threaded build says so in its ABI flags ("t"). Whether it runs
  // with its lock turned on (for a module that needs one) does not matter:
  // that lock is there for such modules, and native work that touches no
  // Python object may go on without it, as it may anywhere. Flags that
  // cannot be read count as a build with the lock, which is always kept.
  PyObject* flags = PySys_GetObject("abiflags");  // borrowed
  const std::optional<std::string> text = flags != nullptr ? utf8_of(flags) : std::nullopt;
  if (!text) PyErr_Clear();
  free_threaded_build.store(text && text->find('t') != std::string::npos,
                            std::memory_order_relaxed);
}

bool free_threaded_now() { return free_threaded_build.load(std::memory_order_relaxed); }

}  // namespace zavrik::binding

#endif
