#include "binding/error.h"

#include <utility>

#include "binding/boundary.h"
#include "binding/python_calls.h"
#include "binding/text.h"
#include "support/panic.h"

namespace zavrik::binding {

fetched_error::fetched_error() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) {
    type_ = ref::borrow(PyExc_SystemError);
    value_ = ref::steal(PyUnicode_FromString("attempted to fetch exception but none was set"));
    return;
  }
  type_ = ref::steal(type);
  value_ = ref::steal(value);
  traceback_ = ref::steal(traceback);
  resume_if_panic_exception(*this);
}

void fetched_error::restore() {
  PyErr_Restore(type_.release(), value_.release(), traceback_.release());
}

PyObject* fetched_error::value() {
  if (!value_ || !PyExceptionInstance_Check(value_.get())) {
    PyObject* type = type_.release();
    PyObject* value = value_.release();
    PyObject* traceback = traceback_.release();
    normalize_exception(&type, &value, &traceback);
    type_ = ref::steal(type);
    value_ = ref::steal(value);
    traceback_ = ref::steal(traceback);
  }
  return value_.get();
}

namespace {

// Takes the pending error and sets it again, which resumes a panic exception
// and stands a SystemError in for none, as fetched_error does; what it held
// is let go before anything is thrown.
void settle_pending_error() {
  fetched_error error;
  error.restore();
}

}  // namespace

void throw_pending_error() {
  settle_pending_error();
  throw python_error();
}

void throw_again(fetched_error& error) {
  error.restore();
  throw python_error();
}

void throw_new_error(PyObject* type, const std::string& message) {
  ref text = api_call(
      PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  throw_error(type, std::move(text));
}

void throw_error(PyObject* type, ref value) {
  PyErr_Restore(ref::borrow(type).release(), value.release(), nullptr);
  throw python_error();
}

std::string render(fetched_error& error) {
  PyObject* value = error.value();
  return "PyErr { type: " + repr_or_placeholder(error.type()) +
         ", value: " + repr_or_placeholder(value) +
         ", traceback: " + repr_or_placeholder(error.traceback()) + " }";
}

ref check(PyObject* result) {
  if (result == nullptr) throw_pending_error();
  return ref::steal(result);
}

void check_status(int status) {
  // Zero and positive results both pass, so a 1 meaning "true" is no failure.
  if (status < 0) throw_pending_error();
}

ref expect(PyObject* result, std::source_location where) {
  if (result == nullptr) {
    std::string rendered;
    {
      fetched_error error;
      rendered = render(error);
    }  // dropped before the failure is thrown
    support::panic("an error result was met where none was expected: " + rendered, where);
  }
  return ref::steal(result);
}

ref api_call(PyObject* result, std::source_location where) {
  if (result == nullptr) {
    // The error itself is shown as it was; a panic exception that came back
    // from Python would be resumed instead.
    settle_pending_error();
    print_pending_error();
    support::panic("Python API call failed", where);
  }
  return ref::steal(result);
}

}  // namespace zavrik::binding
