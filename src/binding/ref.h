// An owned reference to a Python object: released when the handle goes out
// of scope, moved but never copied, so every reference has one owner.
#pragma once

#include <utility>

#include "binding/ending_thread.h"
#include "binding/python.h"

namespace zavrik::binding {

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
  // The last reference can run Python code (a __del__), inside which the
  // interpreter may end the thread: that unwinding must pass. On a thread
  // that it ends, nothing is dropped (binding/ending_thread.h).
  ~ref() noexcept(false) {
    if (object_ == nullptr || thread_is_ending()) return;
    python_code([this] { Py_DECREF(object_); });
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
