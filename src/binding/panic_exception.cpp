#include "binding/panic_exception.h"

#include <cstdio>
#include <cstdlib>

#include "binding/ref.h"
#include "support/panic.h"

namespace zavrik::binding {
namespace {

constexpr const char* kPanicExceptionDoc =
    "Raised when native code called from Python fails.\n\n"
    "Like SystemExit, this exception derives from BaseException, so that it "
    "will usually propagate all the way up and end the interpreter.";

// Made once, while the interpreter lock is held; kept for the process.
PyObject* panic_type = nullptr;

}  // namespace

void abort_at_boundary() noexcept {
  try {
    report_failure("uncaught panic at ffi boundary");
  } catch (...) {
    // No memory even for the report: the fixed text alone.
    std::fputs("thread panicked:\nuncaught panic at ffi boundary\n", stderr);
  }
  std::abort();
}

PyObject* panic_exception_type_if_made() { return panic_type; }

void raise_panic_exception(const std::string& message) noexcept {
  if (panic_type == nullptr) {
    panic_type = PyErr_NewExceptionWithDoc(kPanicExceptionName, kPanicExceptionDoc,
                                           PyExc_BaseException, nullptr);
    if (panic_type == nullptr) abort_at_boundary();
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

}  // namespace zavrik::binding
