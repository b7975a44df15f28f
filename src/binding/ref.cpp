#include "binding/ref.h"

#include <vector>

namespace zavrik::binding::deferred_drop_detail {
namespace {

// The drops this thread deferred. Only the frames between a throw and its
// catch add to it, so it stays short. A thread that the interpreter ends
// before its boundary drops them leaves them undropped (it has no lock), but
// takes them out of the process's count, which the common path reads.
struct deferred_drops {
  std::vector<PyObject*> objects;
  ~deferred_drops() { waiting.fetch_sub(objects.size(), std::memory_order_relaxed); }
};
thread_local deferred_drops deferred;

}  // namespace

void defer(PyObject* object) noexcept {
  try {
    deferred.objects.push_back(object);
    waiting.fetch_add(1, std::memory_order_relaxed);
  } catch (...) {
    // No memory for the list: the reference is kept for good, which is the
    // one safe thing left to do with it while the exception propagates.
  }
}

void drop_waiting() {
  // Taken off the list before each drop: the Python code that a drop runs
  // may come back through a call boundary, which drops the rest.
  while (!deferred.objects.empty()) {
    PyObject* object = deferred.objects.back();
    deferred.objects.pop_back();
    waiting.fetch_sub(1, std::memory_order_relaxed);
    drop_reference(object);
  }
}

}  // namespace zavrik::binding::deferred_drop_detail
