#include "binding/ref.h"

#include <vector>

namespace zavrik::binding::deferred_drop_detail {
namespace {

// The drops this thread deferred. Only the frames between a throw and its
// catch add to it, so it stays short.
thread_local std::vector<PyObject*> deferred;

}  // namespace

void defer(PyObject* object) noexcept {
  try {
    deferred.push_back(object);
    waiting.fetch_add(1, std::memory_order_relaxed);
  } catch (...) {
    // No memory for the list: the reference is kept for good, which is the
    // one safe thing left to do with it while the exception propagates.
  }
}

void drop_waiting() {
  // Taken off the list before each drop: the Python code that a drop runs
  // may come back through a call boundary, which drops the rest.
  while (!deferred.empty()) {
    PyObject* object = deferred.back();
    deferred.pop_back();
    waiting.fetch_sub(1, std::memory_order_relaxed);
    drop_reference(object);
  }
}

}  // namespace zavrik::binding::deferred_drop_detail
