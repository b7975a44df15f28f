/*
 * Adds native functions to a module, listing each name in `__all__` before setting the attribute.
 */
#include "binding/module.h"

#include <string>

#include "binding/boundary.h"
#include "binding/error.h"
#include "support/panic.h"

namespace zavrik::binding {
namespace {

ref all_names_of(PyObject* module) {
  PyObject* names = PyObject_GetAttrString(module, "__all__");
  if (names != nullptr) return ref::steal(names);
  {
    // Fetching clears the pending error, so a missing `__all__` leaves none set while the list is
    // made.
    fetched_error error;
    if (!PyErr_GivenExceptionMatches(error.type(), PyExc_AttributeError)) throw_again(error);
  }
  ref fresh = check(PyList_New(0));
  check_status(PyObject_SetAttrString(module, "__all__", fresh.get()));
  // The module holds this same list, so the caller's append changes `__all__` itself.
  return fresh;
}

}  // namespace

void add_function(PyObject* module, PyMethodDef* definition) {
  ref module_name = check(PyModule_GetNameObject(module));
  // CPython keeps this pointer without copying, so definition must outlive the function.
  ref function = check(PyCFunction_NewEx(definition, module, module_name.get()));
  ref name = check(PyObject_GetAttrString(function.get(), "__name__"));
  ref names = all_names_of(module);
  // An existing `__all__` that is not a list fails here and becomes a panic.
  if (PyList_Append(names.get(), name.get()) < 0) {
    std::string rendered;
    {
      fetched_error error;
      rendered = render(error);
    }
    support::panic("could not append __name__ to __all__: " + rendered);
  }
  check_status(PyObject_SetAttr(module, name.get(), function.get()));
}

}  // namespace zavrik::binding
