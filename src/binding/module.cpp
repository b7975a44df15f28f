#include "binding/module.h"

#include <atomic>
#include <string>

#include "binding/boundary.h"
#include "binding/error.h"
#include "binding/threads.h"
#include "support/panic.h"

namespace zavrik::binding {
namespace {

ref all_names_of(PyObject* module) {
  PyObject* names = PyObject_GetAttrString(module, "__all__");
  if (names != nullptr) return ref::steal(names);
  {
    fetched_error error;
    if (!PyErr_GivenExceptionMatches(error.type(), PyExc_AttributeError)) throw_again(error);
  }
  ref fresh = check(PyList_New(0));
  check_status(PyObject_SetAttrString(module, "__all__", fresh.get()));
  return fresh;
}

#if !defined(ZAVRIK_ABI3T)

constexpr int kStableApiVersion = 3;

// Set by the first successful initialisation and never cleared.
PyObject* module_cell = nullptr;

#else

// The definition the slots were made from; the exec slot reads it.
const module_definition* exported = nullptr;

// Whether a module has been filled: none, one being filled (by the first
// run; a second that comes meanwhile is a second run too), or one filled.
enum fill_state : int { kNotFilled, kFilling, kFilled };
std::atomic<int> fill_state{kNotFilled};
// The first module, kept for the process as the abi3 build keeps it.
PyObject* module_cell = nullptr;

int exec_module(PyObject* module) {
  PyObject* done = call_boundary([&]() -> ref {
    int expected = kNotFilled;
    if (!fill_state.compare_exchange_strong(expected, kFilling, std::memory_order_acq_rel)) {
      throw_new_error(PyExc_ImportError, exported->second_run_message);
    }
    try {
      note_interpreter_build();
      exported->fill(module);
    } catch (...) {
      // A failed run fills nothing for good: the next may try again.
      fill_state.store(kNotFilled, std::memory_order_release);
      throw;
    }
    module_cell = ref::borrow(module).release();
    fill_state.store(kFilled, std::memory_order_release);
    return ref::borrow(Py_None);
  });
  if (done == nullptr) return -1;
  Py_DECREF(done);
  return 0;
}

#endif

}  // namespace

#if !defined(ZAVRIK_ABI3T)

PyObject* initialize_module(const module_definition& definition) {
  return call_boundary([&] {
    if (module_cell != nullptr) throw_new_error(PyExc_ImportError, definition.second_run_message);
    static PyModuleDef module_def = {
        PyModuleDef_HEAD_INIT,
        definition.name,
        definition.doc,
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    ref module = check(PyModule_Create2(&module_def, kStableApiVersion));
    definition.fill(module.get());
    module_cell = ref::borrow(module.get()).release();
    return module;
  });
}

#else

PySlot* export_module(const module_definition& definition) {
  exported = &definition;
  static PyABIInfo abi_info = {1, 0, PyABIInfo_DEFAULT_FLAGS, PY_VERSION_HEX,
                               PyABIInfo_DEFAULT_ABI_VERSION};
  // A legacy sub-interpreter may load the module (and be refused by the
  // exec slot); an isolated one is refused by the interpreter itself, as a
  // single-phase module is.
  static PySlot slots[] = {
      PySlot_PTR(Py_mod_abi, &abi_info),
      PySlot_PTR(Py_mod_name, definition.name),
      PySlot_PTR(Py_mod_doc, definition.doc),
      PySlot_PTR(Py_mod_exec, reinterpret_cast<void*>(exec_module)),
      PySlot_PTR(Py_mod_multiple_interpreters, Py_MOD_MULTIPLE_INTERPRETERS_NOT_SUPPORTED),
      PySlot_PTR(Py_mod_gil, Py_MOD_GIL_NOT_USED),
      PySlot_END,
  };
  return slots;
}

#endif

void add_function(PyObject* module, PyMethodDef* definition) {
  ref module_name = check(PyModule_GetNameObject(module));
  ref function = check(PyCFunction_NewEx(definition, module, module_name.get()));
  ref name = check(PyObject_GetAttrString(function.get(), "__name__"));
  ref names = all_names_of(module);
  if (PyList_Append(names.get(), name.get()) < 0) {
    std::string rendered;
    {
      fetched_error error;
      rendered = render(error);
    }
    panic("could not append __name__ to __all__: " + rendered);
  }
  check_status(PyObject_SetAttr(module, name.get(), function.get()));
}

}  // namespace zavrik::binding
