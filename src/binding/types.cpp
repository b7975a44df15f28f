#include "binding/types.h"

#include <string>

#include "binding/boundary.h"
#include "binding/python_calls.h"
#include "binding/text.h"
#include "support/panic.h"

namespace zavrik::binding {

PyObject* lazy_type::make() {
  PyObject* type = type_.get_or_make(
      [this] {
        PyObject* made = PyType_FromSpec(definition_);
        // Every maker stores the same slot before it publishes its type, so
        // the slot is there for whoever sees a type.
        if (made != nullptr) {
          allocate_.set(reinterpret_cast<allocfunc>(
              PyType_GetSlot(reinterpret_cast<PyTypeObject*>(made), Py_tp_alloc)));
        }
        return made;
      },
      // Before CPython 3.12 the collector can run inside PyType_FromSpec,
      // and a gc callback or a __del__ that it runs can need this class;
      // with no lock, another thread can need it at once. Whichever
      // initialisation stored its type first keeps it (objects of it may
      // exist by now), and this one's type, or its failure, goes.
      drop_lost_class);
  if (type == nullptr) {
    {
      fetched_error cause;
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
    }  // let go before the error is printed and the failure thrown
    print_pending_error();
    support::panic(std::string("failed to create type object for ") + class_name_);
  }
  return type;
}

PyObject* refuse_construction(PyTypeObject*, PyObject*, PyObject*) {
  return call_boundary([]() -> ref { throw_new_error(PyExc_TypeError, "No constructor defined"); });
}

PyObject* refuse_allocation() { return refuse_construction(nullptr, nullptr, nullptr); }

void refuse_unmade_receiver() { throw_new_error(PyExc_TypeError, "No constructor defined"); }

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
