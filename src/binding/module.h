// The extension module: its definition, its entry point, and adding
// functions to it.
//
// One definition, made once per process. Either way the module is filled
// once per process: a second run (a second interpreter, say) is refused
// with ImportError, and the first module stays as it was. The entry point
// differs between the two ABIs, and each one's is in its own folder: the
// abi3 build has the classic single-phase PyInit_<name>
// (abi3/module_entry.h), the abi3t build PyModExport_<name> and a slot array
// (abi3t/module_entry.h). The build puts the folder of the ABI it is for on
// the include path.
#pragma once

#include "binding/python.h"
#include "binding/ref.h"
#include "module_entry.h"  // the ABI's own: ZAVRIK_MODULE_ENTRY_POINT(NAME, DEFINITION)

namespace zavrik::binding {

struct module_definition {
  const char* name;
  const char* doc;
  // Adds the module's contents.
  void (*fill)(PyObject* module);
  // The ImportError message for a second run.
  const char* second_run_message;
};

// Adds a built-in function made from definition, with the module as its
// __self__ and the module's name as its __module__, and appends its name to
// the module's __all__ (made by the first addition).
void add_function(PyObject* module, PyMethodDef* definition);

}  // namespace zavrik::binding
