// Making a single-phase extension module and adding functions to it.
#pragma once

#include "binding/python.h"
#include "binding/ref.h"

namespace zavrik::binding {

// A module from its definition, with API version 3 (the stable ABI).
ref create_module(PyModuleDef* definition);

// Adds a built-in function made from definition, with the module as its
// __self__ and the module's name as its __module__, and appends its name to
// the module's __all__ (made by the first addition).
void add_function(PyObject* module, PyMethodDef* definition);

}  // namespace zavrik::binding
