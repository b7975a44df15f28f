// The extension module: its definition, its entry point, and adding
// functions to it.
//
// One definition, made once per process. The abi3 build has the classic
// single-phase entry point, PyInit_<name>, which makes and fills the module
// itself. The abi3t build, whose object header is opaque, exports
// PyModExport_<name> and a slot array instead: the interpreter makes the
// module and the exec slot fills it, and the array says that the module does
// not need the interpreter lock. Either way the module is filled once per
// process: a second run (a second interpreter, say) is refused with
// ImportError, and the first module stays as it was.
#pragma once

#include "binding/python.h"
#include "binding/ref.h"

namespace zavrik::binding {

struct module_definition {
  const char* name;
  const char* doc;
  // Adds the module's contents.
  void (*fill)(PyObject* module);
  // The ImportError message for a second run.
  const char* second_run_message;
};

#if !defined(ZAVRIK_ABI3T)
// The body of PyInit_<name>: a new module, or NULL with an exception set.
PyObject* initialize_module(const module_definition& definition);
#else
// The body of PyModExport_<name>: the module's slots, kept for the process.
PySlot* export_module(const module_definition& definition);
#endif

// Adds a built-in function made from definition, with the module as its
// __self__ and the module's name as its __module__, and appends its name to
// the module's __all__ (made by the first addition).
void add_function(PyObject* module, PyMethodDef* definition);

}  // namespace zavrik::binding

// The entry point of module NAME, made from a module_definition. CPython
// 3.8's PyMODINIT_FUNC leaves visibility to the build, which hides
// everything else; the entry point must be seen.
#if !defined(ZAVRIK_ABI3T)
#define ZAVRIK_MODULE_ENTRY_POINT(NAME, DEFINITION)                                 \
  extern "C" __attribute__((visibility("default"))) PyObject* PyInit_##NAME(void) { \
    return ::zavrik::binding::initialize_module(DEFINITION);                        \
  }
#else
#define ZAVRIK_MODULE_ENTRY_POINT(NAME, DEFINITION)                                    \
  extern "C" __attribute__((visibility("default"))) PySlot* PyModExport_##NAME(void) { \
    return ::zavrik::binding::export_module(DEFINITION);                               \
  }
#endif
