// The module's two functions, as Python would write them:
//
//     def with_cuid(len):          return SingleResult(cuid(len))
//     def n_with_cuid(count, len): return MultipleResult(n_cuid(count, len))
//
// Both take their arguments by position or by keyword; len is 0 to 65535 and
// count 0 to 2^64 - 1.
#include "lib/generators.h"

#include <array>
#include <utility>

#include "binding/arguments.h"
#include "binding/boundary.h"
#include "binding/threads.h"
#include "binding/types.h"
#include "bulk/n_cuid.h"
#include "idgen/cuid.h"
#include "lib/results.h"

namespace zavrik::generators {
namespace {

constexpr std::array<const char*, 1> kWithCuidParameters{"len"};
constexpr binding::callable_description kWithCuid{nullptr, "with_cuid", kWithCuidParameters};
constexpr std::array<const char*, 2> kNWithCuidParameters{"count", "len"};
constexpr binding::callable_description kNWithCuid{nullptr, "n_with_cuid", kNWithCuidParameters};

// The wait check of a bulk call, whatever it waits for: the signal handlers
// that are due.
void run_signal_check(void* check, pool::waiting_for) {
  (*static_cast<binding::signal_check*>(check))();
}

PyObject* with_cuid(PyObject*, PyObject* args, PyObject* kwargs) {
  return binding::call_boundary([&] {
    const auto [len_argument] = binding::parse_arguments<1>(kWithCuid, args, kwargs);
    const std::uint16_t len =
        binding::convert_argument("len", [&] { return binding::to_uint16(len_argument); });
    std::array<char, idgen::kMaxCuidChars> text;
    std::uint8_t size;
    idgen::cuids_into(len, {text.data(), text.size(), {&size, 1}});
    return make_single_result({text.data(), size});
  });
}

PyObject* n_with_cuid(PyObject*, PyObject* args, PyObject* kwargs) {
  return binding::call_boundary([&] {
    const auto [count_argument, len_argument] =
        binding::parse_arguments<2>(kNWithCuid, args, kwargs);
    const std::uint64_t count =
        binding::convert_argument("count", [&] { return binding::to_uint64(count_argument); });
    const std::uint16_t len =
        binding::convert_argument("len", [&] { return binding::to_uint16(len_argument); });
    // Two or more go to the worker pool while this thread waits, maybe also
    // for another thread's loop first: long enough to let the interpreter
    // go on without it where there is no lock to keep, and for a Ctrl-C to
    // end the call, which the signal check raises.
    const bulk::n_cuid_call call(count, len);
    bulk::cuid_block identifiers =
        call.uses_pool() ? binding::detached_when_free_threaded([&](binding::signal_check& check) {
          return call.run({run_signal_check, &check});
        })
                         : call.run();
    return make_multiple_result(std::move(identifiers));
  });
}

}  // namespace

PyMethodDef with_cuid_definition = {"with_cuid", binding::as_method(with_cuid),
                                    METH_VARARGS | METH_KEYWORDS, "with_cuid(len)\n--\n\n"};
PyMethodDef n_with_cuid_definition = {"n_with_cuid", binding::as_method(n_with_cuid),
                                      METH_VARARGS | METH_KEYWORDS,
                                      "n_with_cuid(count, len)\n--\n\n"};

}  // namespace zavrik::generators
