#include "binding/module.h"

#include "binding/error.h"
#include "support/panic.h"

namespace zavrik::binding {
namespace {

constexpr int kStableApiVersion = 3;

ref all_names_of(PyObject* module) {
  PyObject* names = PyObject_GetAttrString(module, "__all__");
  if (names != nullptr) return ref::steal(names);
  python_error error = take_pending_error();
  if (!PyErr_GivenExceptionMatches(error.type(), PyExc_AttributeError)) throw std::move(error);
  ref fresh = check(PyList_New(0));
  check_status(PyObject_SetAttrString(module, "__all__", fresh.get()));
  return fresh;
}

}  // namespace

ref create_module(PyModuleDef* definition) {
  return check(PyModule_Create2(definition, kStableApiVersion));
}

void add_function(PyObject* module, PyMethodDef* definition) {
  ref module_name = check(PyModule_GetNameObject(module));
  ref function = check(PyCFunction_NewEx(definition, module, module_name.get()));
  ref name = check(PyObject_GetAttrString(function.get(), "__name__"));
  ref names = all_names_of(module);
  if (PyList_Append(names.get(), name.get()) < 0) {
    python_error error = take_pending_error();
    panic("could not append __name__ to __all__: " + render(error));
  }
  check_status(PyObject_SetAttr(module, name.get(), function.get()));
}

}  // namespace zavrik::binding
