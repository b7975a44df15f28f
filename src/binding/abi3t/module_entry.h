// The entry point of the abi3t build (binding/module.h), whose object header
// is opaque: PyModExport_<name> and a slot array. The interpreter makes the
// module and the exec slot fills it, and the array says that the module
// does not need the interpreter lock.
#pragma once

#include "binding/python.h"

namespace zavrik::binding {

struct module_definition;

// The body of PyModExport_<name>: the module's slots, kept for the process.
PySlot* export_module(const module_definition& definition);

}  // namespace zavrik::binding

// The entry point of module NAME, made from a module_definition; seen from
// outside the shared object, where the build hides everything else.
#define ZAVRIK_MODULE_ENTRY_POINT(NAME, DEFINITION)                                    \
  extern "C" __attribute__((visibility("default"))) PySlot* PyModExport_##NAME(void) { \
    return ::zavrik::binding::export_module(DEFINITION);                               \
  }
