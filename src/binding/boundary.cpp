#include "binding/boundary.h"

#include <cstdio>
#include <cstdlib>

#include "binding/text.h"

namespace zavrik::binding {
namespace {

constexpr const char* kPanicExceptionDoc =
    "Raised when native code called from Python fails.\n\n"
    "Like SystemExit, this exception derives from BaseException, so that it "
    "will usually propagate all the way up and end the interpreter.";

// Made once, while the interpreter lock is held; kept for the process.
// While it is NULL no panic exception can have reached Python code.
PyObject* panic_type = nullptr;

// The message a resumed panic carries: str() of the exception.
std::string panic_message_of(PyObject* value) {
  constexpr const char* kUnwrapped = "Unwrapped panic from Python code";
  if (value == nullptr) return kUnwrapped;
  return str_with_replacement_of(value).value_or(kUnwrapped);
}

}  // namespace

void raise_panic_exception(const std::string& message) noexcept {
  if (panic_type == nullptr) {
    PyObject* made = PyErr_NewExceptionWithDoc(kPanicExceptionName, kPanicExceptionDoc,
                                               PyExc_BaseException, nullptr);
    if (panic_type != nullptr) {
      // Made meanwhile by a panic in code that the collector ran inside
      // this call (CPython before 3.12 collects inside allocations): its
      // exception may already be out in Python code, so its class stays the
      // one class.
      if (made == nullptr) {
        PyErr_Clear();
      } else {
        Py_DECREF(made);
      }
    } else if (made == nullptr) {
      abort_at_boundary();
    } else {
      panic_type = made;
    }
  }
  // Messages are UTF-8; one that came back from Python had its invalid
  // sequences replaced already.
  ref text = ref::steal(
      PyUnicode_DecodeUTF8(message.data(), static_cast<Py_ssize_t>(message.size()), "replace"));
  if (!text) abort_at_boundary();
  ref instance = ref::steal(PyObject_CallFunctionObjArgs(panic_type, text.get(), nullptr));
  if (!instance) abort_at_boundary();
  PyErr_SetObject(panic_type, instance.get());
}

void abort_at_boundary() noexcept {
  try {
    report_failure("uncaught panic at ffi boundary");
  } catch (...) {
    // No memory even for the report: the fixed text alone.
    std::fputs("thread panicked:\nuncaught panic at ffi boundary\n", stderr);
  }
  std::abort();
}

void resume_if_panic_exception(python_error& error) {
  if (panic_type == nullptr || error.type() != panic_type) return;
  PyObject* value = error.value();
  std::fputs(
      "--- zavrik is resuming a panic after fetching a PanicException from Python. ---\n"
      "Python stack trace below:\n",
      stderr);
  std::fflush(stderr);
  const std::string message = panic_message_of(value);
  error.restore();
  PyErr_PrintEx(0);
  throw panic_error(message);
}

}  // namespace zavrik::binding
