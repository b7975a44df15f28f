// The entry point of the abi3 build (binding/module.h): the classic
// single-phase PyInit_<name>, which makes and fills the module itself.
#pragma once

#include "binding/python.h"

namespace zavrik::binding {

struct module_definition;

// The body of PyInit_<name>: a new module, or NULL with an exception set.
PyObject* initialize_module(const module_definition& definition);

}  // namespace zavrik::binding

// The entry point of module NAME, made from a module_definition. CPython
// 3.8's PyMODINIT_FUNC leaves visibility to the build, which hides
// everything else; the entry point must be seen.
#define ZAVRIK_MODULE_ENTRY_POINT(NAME, DEFINITION)                                 \
  extern "C" __attribute__((visibility("default"))) PyObject* PyInit_##NAME(void) { \
    return ::zavrik::binding::initialize_module(DEFINITION);                        \
  }
