// The module zavrik, as Python would write it:
//
//     __doc__ = ""
//     __all__ = ["with_cuid", "n_with_cuid"]
//     from generators import with_cuid, n_with_cuid  # lib/generators.cpp
//     # and the classes of their results: lib/results.cpp
//
// Single-phase initialisation, once per process: a second run of the entry
// point (a second interpreter, say) is refused with ImportError and the
// first module stays as it was.
#include "binding/module.h"

#include "binding/boundary.h"
#include "binding/error.h"
#include "lib/generators.h"

namespace {

PyModuleDef zavrik_module = {
    PyModuleDef_HEAD_INIT, "zavrik", "", 0, nullptr, nullptr, nullptr, nullptr, nullptr,
};

// Set by the first successful initialisation and never cleared.
PyObject* module_cell = nullptr;

}  // namespace

// CPython 3.8's PyMODINIT_FUNC leaves visibility to the build, which hides
// everything else; the entry point must be seen.
extern "C" __attribute__((visibility("default"))) PyObject* PyInit_zavrik(void) {
  using namespace zavrik;
  return binding::call_boundary([] {
    if (module_cell != nullptr) {
      binding::throw_new_error(
          PyExc_ImportError,
          "zavrik modules compiled for CPython 3.8 or older may only be initialized once per "
          "interpreter process");
    }
    binding::ref module = binding::create_module(&zavrik_module);
    binding::add_function(module.get(), &generators::with_cuid_definition);
    binding::add_function(module.get(), &generators::n_with_cuid_definition);
    module_cell = binding::ref::borrow(module.get()).release();
    return module;
  });
}
