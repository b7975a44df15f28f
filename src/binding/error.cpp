/*
 * Moves Python exceptions between the interpreter's pending slot and C++ throws. A failed result
 * goes through take_pending_error, which empties the slot; check and check_status then throw the
 * error on, while expect and api_call end in a panic.
 */
#include "binding/error.h"

#include <utility>

#include "binding/boundary.h"
#include "binding/python_calls.h"
#include "binding/text.h"
#include "support/panic.h"

namespace zavrik::binding {

python_error::python_error(ref type, ref value, ref traceback)
    : type_(std::move(type)), value_(std::move(value)), traceback_(std::move(traceback)) {}

void python_error::restore() {
  // PyErr_Restore steals all three references, so they are released here, not just read; dropping
  // the spent error afterwards touches nothing.
  PyErr_Restore(type_.release(), value_.release(), traceback_.release());
}

PyObject* python_error::value() {
  // The value may still be a bare message, as throw_new_error leaves it, or missing. Normalising
  // can replace any of the three pointers, so ownership is given up first and taken back from what
  // it leaves.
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

python_error take_pending_error() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) {
    return python_error(
        ref::borrow(PyExc_SystemError),
        ref::steal(PyUnicode_FromString("attempted to fetch exception but none was set")), ref());
  }
  python_error error(ref::steal(type), ref::steal(value), ref::steal(traceback));
  // Does not return for a panic exception: the panic_error thrown here passes through check,
  // expect and api_call alike.
  resume_if_panic_exception(error);
  return error;
}

void throw_pending_error() { throw take_pending_error(); }

void throw_new_error(PyObject* type, const std::string& message) {
  // The message must be valid UTF-8, or decoding fails and this panics instead of throwing the
  // requested type.
  ref text = api_call(
      PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  throw python_error(ref::borrow(type), std::move(text), ref());
}

std::string render(python_error& error) {
  // Comes first because normalising may change the type and traceback read below.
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
    python_error error = take_pending_error();
    panic("an error result was met where none was expected: " + render(error), where);
  }
  return ref::steal(result);
}

ref api_call(PyObject* result, std::source_location where) {
  if (result == nullptr) {
    // The error itself is shown as it was; a panic exception that came back
    // from Python would be resumed instead.
    python_error error = take_pending_error();
    error.restore();
    print_pending_error();
    panic("Python API call failed", where);
  }
  return ref::steal(result);
}

}  // namespace zavrik::binding
