// The module's two functions; lib/generators.cpp shows them in Python.
#pragma once

#include "binding/python.h"

namespace zavrik::generators {

extern PyMethodDef with_cuid_definition;
extern PyMethodDef n_with_cuid_definition;

}  // namespace zavrik::generators
