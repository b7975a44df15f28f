// The one place that includes CPython's header. The build defines
// Py_LIMITED_API=0x03080000, so only the stable ABI of CPython 3.8 is in
// reach from here on.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if !defined(Py_LIMITED_API) || Py_LIMITED_API != 0x03080000
#error "the binding layer must be built against the limited API of CPython 3.8"
#endif
