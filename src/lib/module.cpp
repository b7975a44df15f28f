// The module zavrik, as Python would write it:
//
//     __doc__ = ""
//     __all__ = ["with_cuid", "n_with_cuid"]
//     from generators import with_cuid, n_with_cuid  # lib/generators.cpp
//     # and the classes of their results: lib/results.cpp
//
// Filled once per process: a second run of the entry point (a second
// interpreter, say) is refused with ImportError and the first module stays
// as it was (binding/module.h).
#include "binding/module.h"

#include "lib/generators.h"

namespace {

void fill_zavrik(PyObject* module) {
  using namespace zavrik;
  binding::add_function(module, &generators::with_cuid_definition);
  binding::add_function(module, &generators::n_with_cuid_definition);
}

const zavrik::binding::module_definition zavrik_module = {
    "zavrik",
    "",
    fill_zavrik,
    "zavrik modules compiled for CPython 3.8 or older may only be initialized once per "
    "interpreter process",
};

}  // namespace

ZAVRIK_MODULE_ENTRY_POINT(zavrik, zavrik_module)
