// The one place that includes CPython's header. The build defines one of:
//   Py_LIMITED_API=0x03080000: the stable ABI of CPython 3.8 (abi3), for
//     every interpreter with the interpreter lock from 3.8 on;
//   Py_TARGET_ABI3T=0x030f0000 and ZAVRIK_ABI3T: the stable ABI of CPython
//     3.15 for free-threaded builds (abi3t), whose object header is opaque;
//     it loads on 3.15's builds with the lock too.
// Only that ABI is in reach from here on.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#if defined(ZAVRIK_ABI3T)
#if !defined(Py_TARGET_ABI3T) || Py_LIMITED_API != 0x030f0000 || !defined(_Py_OPAQUE_PYOBJECT)
#error "the abi3t binding layer must be built against the abi3t stable ABI of CPython 3.15"
#endif
#elif !defined(Py_LIMITED_API) || Py_LIMITED_API != 0x03080000
#error "the binding layer must be built against the limited API of CPython 3.8"
#endif
