#include "binding/types.h"

#include <string>

#include "binding/boundary.h"
#include "binding/text.h"
#include "support/panic.h"

namespace zavrik::binding {

PyTypeObject* lazy_type::get() {
  PyObject* type = type_.get_or_make([this] { return make(); },
                                     [](PyObject* lost) { Py_DECREF(lost); });
  return reinterpret_cast<PyTypeObject*>(type);
}

PyObject* lazy_type::make() {
  PyObject* type = PyType_FromSpec(definition_);
  if (type == nullptr) {
    python_error cause = take_pending_error();
    const std::string message =
        std::string("An error occurred while initializing class ") + class_name_;
    ref text = ref::steal(PyUnicode_FromString(message.c_str()));
    ref error =
        text ? ref::steal(PyObject_CallFunctionObjArgs(PyExc_RuntimeError, text.get(), nullptr))
             : ref();
    if (error) {
      PyException_SetCause(error.get(), ref::borrow(cause.value()).release());
      PyErr_SetObject(PyExc_RuntimeError, error.get());
    } else {
      cause.restore();
    }
    PyErr_PrintEx(0);
    panic(std::string("failed to create type object for ") + class_name_);
  }
  // Every maker stores the same slot before it publishes its type, so the
  // slot is there for whoever sees a type.
  allocate_.store(reinterpret_cast<allocfunc>(
                      PyType_GetSlot(reinterpret_cast<PyTypeObject*>(type), Py_tp_alloc)),
                  std::memory_order_relaxed);
  return type;
}

PyObject* refuse_construction(PyTypeObject*, PyObject*, PyObject*) {
  return call_boundary([]() -> ref { throw_new_error(PyExc_TypeError, "No constructor defined"); });
}

void check_receiver(PyObject* object, lazy_type& expected) {
  PyTypeObject* type = expected.get();
  if (Py_TYPE(object) == type || PyType_IsSubtype(Py_TYPE(object), type)) return;
  const std::string name =
      str_attribute_of(reinterpret_cast<PyObject*>(Py_TYPE(object)), "__qualname__")
          .value_or("<failed to extract type name>");
  throw_new_error(PyExc_TypeError,
                  "'" + name + "' object cannot be converted to '" + expected.class_name() + "'");
}

}  // namespace zavrik::binding
