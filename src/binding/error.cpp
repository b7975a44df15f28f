#include "binding/error.h"

#include <cstdio>
#include <utility>

#include "binding/panic_exception.h"
#include "support/panic.h"

namespace zavrik::binding {
namespace {

// repr() for a rendering; never fails, since it is used while failing.
std::string repr_or_placeholder(PyObject* object) {
  if (object == nullptr) return "None";
  ref text = ref::steal(PyObject_Repr(object));
  std::optional<std::string> result = text ? utf8_of(text.get()) : std::nullopt;
  PyErr_Clear();
  return result ? *result : "<unrenderable object>";
}

// str() of a resumed panic exception, as UTF-8: lone surrogates pass through
// the encoder and the invalid bytes they give are then replaced by U+FFFD.
std::string panic_message_of(PyObject* value) {
  constexpr const char* kUnwrapped = "Unwrapped panic from Python code";
  if (value == nullptr) return kUnwrapped;
  ref text = ref::steal(PyObject_Str(value));
  ref bytes =
      text ? ref::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "surrogatepass")) : ref();
  ref cleaned = bytes ? ref::steal(PyUnicode_DecodeUTF8(PyBytes_AsString(bytes.get()),
                                                        PyBytes_Size(bytes.get()), "replace"))
                      : ref();
  if (!cleaned) {
    PyErr_Clear();
    return kUnwrapped;
  }
  return utf8_of(cleaned.get()).value_or(kUnwrapped);
}

[[noreturn]] void resume_panic_from_python(ref type, ref value, ref traceback) {
  std::fputs(
      "--- zavrik is resuming a panic after fetching a PanicException from Python. ---\n"
      "Python stack trace below:\n",
      stderr);
  std::fflush(stderr);
  const std::string message = panic_message_of(value.get());
  PyErr_Restore(type.release(), value.release(), traceback.release());
  PyErr_PrintEx(0);
  resume_panic(message);
}

}  // namespace

std::optional<std::string> utf8_of(PyObject* text) {
  ref bytes =
      text != nullptr && PyUnicode_Check(text) ? ref::steal(PyUnicode_AsUTF8String(text)) : ref();
  if (!bytes) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(PyBytes_AsString(bytes.get()),
                     static_cast<std::size_t>(PyBytes_Size(bytes.get())));
}

python_error::python_error(ref type, ref value, ref traceback)
    : type_(std::move(type)), value_(std::move(value)), traceback_(std::move(traceback)) {}

void python_error::restore() {
  PyErr_Restore(type_.release(), value_.release(), traceback_.release());
}

PyObject* python_error::value() {
  if (!value_ || !PyExceptionInstance_Check(value_.get())) {
    PyObject* type = type_.release();
    PyObject* value = value_.release();
    PyObject* traceback = traceback_.release();
    PyErr_NormalizeException(&type, &value, &traceback);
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
  PyObject* panic_type = panic_exception_type_if_made();
  if (panic_type != nullptr && type == panic_type) {
    PyErr_NormalizeException(&type, &value, &traceback);
    resume_panic_from_python(ref::steal(type), ref::steal(value), ref::steal(traceback));
  }
  return python_error(ref::steal(type), ref::steal(value), ref::steal(traceback));
}

void throw_pending_error() { throw take_pending_error(); }

void throw_new_error(PyObject* type, const std::string& message) {
  ref text = api_call(
      PyUnicode_FromStringAndSize(message.data(), static_cast<Py_ssize_t>(message.size())));
  throw python_error(ref::borrow(type), std::move(text), ref());
}

std::string render(python_error& error) {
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
    PyErr_PrintEx(0);
    panic("Python API call failed", where);
  }
  return ref::steal(result);
}

}  // namespace zavrik::binding
