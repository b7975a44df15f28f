#include "module_entry.h"

#include <atomic>

#include "binding/boundary.h"
#include "binding/error.h"
#include "binding/module.h"
#include "free_threading.h"

namespace zavrik::binding {
namespace {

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

}  // namespace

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

}  // namespace zavrik::binding
