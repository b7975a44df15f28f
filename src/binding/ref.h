// An owned reference to a Python object: released when the handle goes out
// of scope, moved but never copied, so every reference has one owner.
//
// No Python code runs while a C++ exception propagates, and this is where
// that rule lives. The last reference to an object can run Python code (a
// __del__, or one of the objects it holds), and the interpreter may end the
// thread inside any Python code by a forced unwind (support/thread_exit.h);
// an unwinding that starts inside a destructor that runs for another
// exception cannot pass, and the C++ runtime terminates the process. So a
// handle destroyed while an exception propagates does not drop its
// reference: it leaves it on the thread's list of deferred drops, which the
// call boundary drops once it has caught the exception, outside every
// handler (binding/boundary.h). No exception object owns a reference either
// (binding/error.h). On a thread that the interpreter ends, nothing is
// dropped at all (binding/ending_thread.h). Inside a catch handler no
// exception propagates, so a handle destroyed there drops at once: handlers
// own no handle, and the boundary drops the deferred ones after them.
#pragma once

#include <atomic>
#include <cstddef>
#include <exception>
#include <utility>

#include "binding/ending_thread.h"
#include "binding/python.h"

namespace zavrik::binding {
namespace deferred_drop_detail {

// How many drops wait on any thread, which the common path reads alone.
inline std::atomic<std::size_t> waiting{0};

void defer(PyObject* object) noexcept;
void drop_waiting();

}  // namespace deferred_drop_detail

// Lets go of one reference, or defers that while an exception propagates.
inline void drop_reference(PyObject* object) {
  if (thread_is_ending()) return;
  if (std::uncaught_exceptions() != 0) {
    deferred_drop_detail::defer(object);
    return;
  }
  python_code([object] { Py_DECREF(object); });
}

// Drops what this thread deferred; Python code, so never inside a handler.
inline void drop_deferred_references() {
  if (deferred_drop_detail::waiting.load(std::memory_order_relaxed) != 0)
    deferred_drop_detail::drop_waiting();
}

class ref {
 public:
  ref() = default;
  // Takes over a new reference (which may be NULL).
  static ref steal(PyObject* object) { return ref(object); }
  // Takes a reference of its own to a borrowed object.
  static ref borrow(PyObject* object) {
    Py_XINCREF(object);
    return ref(object);
  }

  ref(ref&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
  ref& operator=(ref&& other) noexcept {
    ref(std::move(other)).swap(*this);
    return *this;
  }
  ref(const ref&) = delete;
  ref& operator=(const ref&) = delete;
  // Not noexcept: the thread may be ended inside the Python code that the
  // drop runs, and that unwinding must pass.
  ~ref() noexcept(false) {
    if (object_ != nullptr) drop_reference(object_);
  }

  PyObject* get() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }
  // Hands the reference to the caller (for CPython calls that steal one, or
  // a return to the interpreter).
  PyObject* release() { return std::exchange(object_, nullptr); }
  void swap(ref& other) noexcept { std::swap(object_, other.object_); }

 private:
  explicit ref(PyObject* object) : object_(object) {}
  PyObject* object_ = nullptr;
};

}  // namespace zavrik::binding
