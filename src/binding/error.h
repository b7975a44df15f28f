// Python exceptions on the native side.
//
// A Python error travels through native code as a python_error (a C++
// exception that owns the fetched exception) until the call boundary sets it
// again. An internal failure travels as zavrik::panic_error.
#pragma once

#include <exception>
#include <source_location>
#include <string>

#include "binding/python.h"
#include "binding/ref.h"

namespace zavrik::binding {

class python_error : public std::exception {
 public:
  python_error(ref type, ref value, ref traceback);
  // As std::exception's is, unlike those of its references.
  ~python_error() noexcept override = default;
  python_error(python_error&&) = default;

  // Makes this the thread's current exception again; the error is spent.
  void restore();

  PyObject* type() const { return type_.get(); }
  // The exception instance (normalised on first use).
  PyObject* value();
  PyObject* traceback() const { return traceback_.get(); }

  const char* what() const noexcept override { return "Python exception"; }

 private:
  ref type_, value_, traceback_;
};

// Takes the interpreter's pending exception. With none pending it stands in
// a SystemError. A panic exception that comes back from Python code is not an
// ordinary error: its notice and traceback go to standard error and the
// failure is resumed as a panic_error carrying its message.
python_error take_pending_error();
[[noreturn]] void throw_pending_error();

// A new exception of the given type with a text message.
[[noreturn]] void throw_new_error(PyObject* type, const std::string& message);

// "PyErr { type: <class 'MemoryError'>, value: MemoryError(), traceback: None }"
std::string render(python_error& error);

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
