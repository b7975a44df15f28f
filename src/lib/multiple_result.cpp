/*
 * Makes a batch of identifiers for Python and wraps them in a read-only result object. The call
 * converts its arguments, has n_cuid fill one cuid_block and moves that block into the object's
 * record. Reading result and calling pipe both start from this block and leave it as it was: a
 * read builds SingleResult objects from its entries, while pipe works on a copy that becomes the
 * next object's record.
 */
#include <array>

#include "binding/arguments.h"
#include "binding/boundary.h"
#include "binding/error.h"
#include "binding/types.h"
#include "lib/generators.h"
#include "lib/n_cuid.h"

namespace zavrik::generators {

using binding::call_boundary;
using binding::record_of;
using binding::ref;

namespace {

// Declared ahead because the class object below takes their addresses, while their bodies need its
// type.
PyObject* get_result(PyObject* self, void*);
PyObject* pipe(PyObject* self, PyObject* args, PyObject* kwargs);

binding::record_class<multiple_result> multiple_result_class(
    "builtins.MultipleResult", "MultipleResult", {"result", get_result, nullptr, "", nullptr},
    {"pipe", binding::as_method(pipe), METH_VARARGS | METH_KEYWORDS, "pipe($self, f)\n--\n\n"});
binding::lazy_type& multiple_result_type = multiple_result_class.type();

constexpr std::array<const char*, 2> kNWithCuidParameters{"count", "len"};
constexpr binding::callable_description kNWithCuid{nullptr, "n_with_cuid", kNWithCuidParameters};
constexpr std::array<const char*, 1> kPipeParameters{"f"};
constexpr binding::callable_description kPipe{"MultipleResult", "pipe", kPipeParameters};

PyObject* n_with_cuid(PyObject*, PyObject* args, PyObject* kwargs) {
  return call_boundary([&] {
    const auto [count_argument, len_argument] =
        binding::parse_arguments<2>(kNWithCuid, args, kwargs);
    // count is converted before len, so when both are bad the error is about count.
    const std::uint64_t count =
        binding::convert_argument("count", [&] { return binding::to_uint64(count_argument); });
    const std::uint16_t len =
        binding::convert_argument("len", [&] { return binding::to_uint16(len_argument); });
    return binding::make_instance<multiple_result>(multiple_result_type, n_cuid(count, len));
  });
}

PyObject* get_result(PyObject* self, void*) {
  return call_boundary([&] {
    binding::check_receiver(self, multiple_result_type);
    const cuid_block& identifiers = record_of<multiple_result>(self).result;
    // The list starts with empty slots and the loop fills each one: a block of 3 sets slots 0 to
    // 2, an empty block gives [].
    ref list = binding::expect(PyList_New(static_cast<Py_ssize_t>(identifiers.size())));
    for (std::uint64_t i = 0; i < identifiers.size(); ++i) {
      // PyList_SetItem steals the new object, also when it fails.
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i),
                     make_single_result(identifiers[i]).release());
    }
    return list;
  });
}

PyObject* pipe(PyObject* self, PyObject* args, PyObject* kwargs) {
  return call_boundary([&] {
    const auto [f] = binding::parse_arguments<1>(kPipe, args, kwargs);
    binding::check_receiver(self, multiple_result_type);
    // The receiver never changes, so f may safely reach it again; the copy is
    // what the new object will own.
    cuid_block identifiers = record_of<multiple_result>(self).result.copy();
    // An ordinary error in f is dropped inside the call, so with 3 identifiers a failure on the
    // second still leaves the third to be tried. An empty block never calls f.
    for (std::uint64_t i = 0; i < identifiers.size(); ++i) call_dropping_errors(f, identifiers[i]);
    return binding::make_instance<multiple_result>(multiple_result_type, std::move(identifiers));
  });
}

}  // namespace

PyMethodDef n_with_cuid_definition = {"n_with_cuid", binding::as_method(n_with_cuid),
                                      METH_VARARGS | METH_KEYWORDS,
                                      "n_with_cuid(count, len)\n--\n\n"};

}  // namespace zavrik::generators
