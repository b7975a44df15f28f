/*
 * Builds and fills the module in a single call, and refuses any run after one that succeeded.
 */
#include "module_entry.h"

#include "binding/boundary.h"
#include "binding/error.h"
#include "binding/module.h"

namespace zavrik::binding {
namespace {

constexpr int kStableApiVersion = 3;

// Set by the first successful initialisation and never cleared.
PyObject* module_cell = nullptr;

}  // namespace

PyObject* initialize_module(const module_definition& definition) {
  return call_boundary([&] {
    if (module_cell != nullptr) throw_new_error(PyExc_ImportError, definition.second_run_message);
    // Static because the module keeps a pointer to its definition after this call returns.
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
    // Stored only after fill returns, so a run that throws leaves the cell null and a later import
    // can try again.
    module_cell = ref::borrow(module.get()).release();
    return module;
  });
}

}  // namespace zavrik::binding
