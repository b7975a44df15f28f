#include "binding/boundary.h"

#include <cstdio>
#include <cstdlib>

#include "binding/python_calls.h"
#include "binding/text.h"
#include "support/publish_once.h"

namespace zavrik::binding {
namespace {

constexpr const char* kPanicExceptionDoc =
    "Raised when native code called from Python fails.\n\n"
    "Like SystemExit, this exception derives from BaseException, so that it "
    "will usually propagate all the way up and end the interpreter.";

// Made on first need and kept for the process; threads that need it at
// once each make one and keep the first stored (support/publish_once.h).
// While it is NULL no panic exception can have reached Python code.
support::publish_once<PyObject> panic_type;

// The message a resumed panic carries: str() of the exception.
std::string panic_message_of(PyObject* value) {
  constexpr const char* kUnwrapped = "Unwrapped panic from Python code";
  if (value == nullptr) return kUnwrapped;
  return str_with_replacement_of(value).value_or(kUnwrapped);
}

}  // namespace

void raise_panic_exception(const std::string& message) {
  PyObject* type = panic_type.get_or_make(
      [] {
        return PyErr_NewExceptionWithDoc(kPanicExceptionName, kPanicExceptionDoc,
                                         PyExc_BaseException, nullptr);
      },
      // Made meanwhile by a panic in code that the collector ran inside
      // this call (CPython before 3.12 collects inside allocations), or by
      // another thread where there is no lock: its exception may already be
      // out in Python code, so its class stays the one class.
      drop_lost_class);
  if (type == nullptr) abort_at_boundary();
  // Messages are UTF-8; one that came back from Python had its invalid
  // sequences replaced already.
  ref text = ref::steal(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) abort_at_boundary();
  ref instance = ref::steal(PyObject_CallFunctionObjArgs(type, text.get(), nullptr));
  if (!instance) abort_at_boundary();
  PyErr_SetObject(type, instance.get());
}

void drop_lost_class(PyObject* lost) {
  if (lost == nullptr) {
    PyErr_Clear();
  } else {
    Py_DECREF(lost);
  }
}

void abort_at_boundary() noexcept {
  try {
    support::report_failure("uncaught panic at ffi boundary");
  } catch (...) {
    // No memory even for the report: the fixed text alone.
    std::fputs("thread panicked:\nuncaught panic at ffi boundary\n", stderr);
  }
  std::abort();
}

void resume_if_panic_exception(fetched_error& error) {
  PyObject* type = panic_type.get();
  if (type == nullptr || error.type() != type) return;
  PyObject* value = error.value();
  std::fputs(
      "--- zavrik is resuming a panic after fetching a PanicException from Python. ---\n"
      "Python stack trace below:\n",
      stderr);
  std::fflush(stderr);
  const std::string message = panic_message_of(value);
  error.restore();
  print_pending_error();
  throw support::panic_error(message);
}

}  // namespace zavrik::binding
