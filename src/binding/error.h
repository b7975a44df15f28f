// Python exceptions on the native side.
//
// A Python error stays set in the interpreter while it travels through native
// code: what travels is a python_error, a C++ exception that carries only the
// fact and owns no reference, up to the call boundary, which returns NULL for
// it. An exception object that owned references would drop them when it is
// destroyed, during the unwinding or at the end of its handler, where the
// Python code that a drop runs must not run (binding/ref.h). Native code that
// looks at the error, changes it or renders it takes it into a fetched_error
// first, in its own frame, and restores or drops it before it throws. An
// internal failure travels as zavrik::panic_error.
#pragma once

#include <exception>
#include <source_location>
#include <string>

#include "binding/python.h"
#include "binding/ref.h"

namespace zavrik::binding {

// The interpreter has an error set.
class python_error : public std::exception {
 public:
  const char* what() const noexcept override { return "Python exception"; }
};

// The interpreter's pending error, taken out of it. With none pending a
// SystemError stands in. A panic exception that comes back from Python code
// is not an ordinary error: its notice and traceback go to standard error
// and the failure is resumed as a panic_error carrying its message. Neither
// copied nor moved, so that it stays in the frame that took it and is never
// thrown.
class fetched_error {
 public:
  fetched_error();
  fetched_error(const fetched_error&) = delete;
  fetched_error& operator=(const fetched_error&) = delete;

  // Makes this the thread's current exception again; the error is spent.
  void restore();

  PyObject* type() const { return type_.get(); }
  // The exception instance (normalised on first use).
  PyObject* value();
  PyObject* traceback() const { return traceback_.get(); }

 private:
  ref type_, value_, traceback_;
};

// Throws the pending error on, as a python_error (resuming a panic exception,
// and with a SystemError for none, as fetched_error does).
[[noreturn]] void throw_pending_error();

// Restores error and throws it on.
[[noreturn]] void throw_again(fetched_error& error);

// Sets an exception of the given type with value as the current one and
// throws it on.
[[noreturn]] void throw_error(PyObject* type, ref value);

// A new exception of the given type with a text message.
[[noreturn]] void throw_new_error(PyObject* type, const std::string& message);

// "PyErr { type: <class 'MemoryError'>, value: MemoryError(), traceback: None }"
std::string render(fetched_error& error);

// Results of CPython calls. NULL means an exception is pending; what that
// means depends on the call:
//   check:    an ordinary Python error, raised to the caller as it is;
//   expect:   an error where none was expected, an internal failure that
//             renders the error;
//   api_call: a failed allocation of a basic object, an internal failure
//             after the error is printed ("Python API call failed").
// The failure reports name the caller's line.
ref check(PyObject* result);
ref expect(PyObject* result, std::source_location where = std::source_location::current());
ref api_call(PyObject* result, std::source_location where = std::source_location::current());

// A ref-less form of check for calls that return -1 on failure.
void check_status(int status);

}  // namespace zavrik::binding
