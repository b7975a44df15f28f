// The module's two result classes, as Python would write them:
//
//     class SingleResult:          # builtins.SingleResult, not constructible
//         result: str              # a new str on every read
//         def pipe(self, f):       f(self.result); return a copy of self
//
//     class MultipleResult:        # builtins.MultipleResult, not constructible
//         result: list             # new SingleResult objects on every read
//         def pipe(self, f):       for s in self.result: f(s.result); return a copy
//         def __arrow_c_array__(self, requested_schema=None):
//             return schema_capsule, array_capsule   # a string array of the ids
//         def __arrow_c_stream__(self, requested_schema=None):
//             return stream_capsule                  # a stream of that one array
//
// Whatever f returns is dropped, and so is an exception it raises that
// derives from Exception; any other exception ends pipe and goes on up.
#include "lib/results.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "arrow/string_array.h"
#include "binding/arguments.h"
#include "binding/arrow_capsules.h"
#include "binding/boundary.h"
#include "binding/error.h"
#include "binding/python_calls.h"
#include "binding/text.h"
#include "binding/types.h"
#include "idgen/cuid.h"

namespace zavrik::generators {

using binding::call_boundary;
using binding::record_of;
using binding::record_of_receiver;
using binding::ref;

namespace {

// The record of a SingleResult: the length of its identifier, which the
// object carries right after the record (as long as it is and no longer
// where the build allows it, else in room for the longest). One small
// allocation per SingleResult, the Python object's own.
struct single_result {
  std::uint8_t size;

  // No identifier is empty.
  bool made() const { return size != 0; }
};

// The record of a MultipleResult.
struct multiple_result {
  bulk::cuid_block result;

  bool made() const { return result.holds_block(); }
};

PyObject* single_get_result(PyObject* self, void*);
PyObject* single_pipe(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* multiple_get_result(PyObject* self, void*);
PyObject* multiple_pipe(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* multiple_arrow_c_array(PyObject* self, PyObject* args, PyObject* kwargs);
PyObject* multiple_arrow_c_stream(PyObject* self, PyObject* args, PyObject* kwargs);

binding::record_class<single_result, idgen::kMaxCuidChars> single_result_class(
    "builtins.SingleResult", "SingleResult", {"result", single_get_result, nullptr, "", nullptr},
    {{"pipe", binding::as_method(single_pipe), METH_VARARGS | METH_KEYWORDS,
      "pipe($self, f)\n--\n\n"}});
binding::lazy_type& single_result_type = single_result_class.type();

binding::record_class<multiple_result> multiple_result_class(
    "builtins.MultipleResult", "MultipleResult",
    {"result", multiple_get_result, nullptr, "", nullptr},
    {{"pipe", binding::as_method(multiple_pipe), METH_VARARGS | METH_KEYWORDS,
      "pipe($self, f)\n--\n\n"},
     {"__arrow_c_array__", binding::as_method(multiple_arrow_c_array), METH_VARARGS | METH_KEYWORDS,
      "__arrow_c_array__($self, requested_schema=None)\n--\n\n"
      "The identifiers as an Arrow string array: a PyCapsule of its ArrowSchema\n"
      "and one of its ArrowArray, which share the identifiers' memory."},
     {"__arrow_c_stream__", binding::as_method(multiple_arrow_c_stream),
      METH_VARARGS | METH_KEYWORDS,
      "__arrow_c_stream__($self, requested_schema=None)\n--\n\n"
      "The identifiers as a PyCapsule of an ArrowArrayStream of one string array."}});
binding::lazy_type& multiple_result_type = multiple_result_class.type();

constexpr std::array<const char*, 1> kPipeParameters{"f"};
constexpr binding::callable_description kSinglePipe{"SingleResult", "pipe", kPipeParameters};
constexpr binding::callable_description kMultiplePipe{"MultipleResult", "pipe", kPipeParameters};
constexpr std::array<const char*, 1> kArrowParameters{"requested_schema"};
constexpr binding::callable_description kArrowArray{"MultipleResult", "__arrow_c_array__",
                                                    kArrowParameters, 1};
constexpr binding::callable_description kArrowStream{"MultipleResult", "__arrow_c_stream__",
                                                     kArrowParameters, 1};

// An identifier is ASCII, so its str is made by the ASCII decoder, which
// skips the UTF-8 decoder's own checks before the same copy.
ref new_str(std::string_view text) {
  return binding::api_call(
      PyUnicode_DecodeASCII(text.data(), static_cast<Py_ssize_t>(text.size()), nullptr));
}

// One call of f by pipe, for either class: f(text). What f returns is
// dropped, and so is an Exception it raises. Anything else it raises
// (KeyboardInterrupt, SystemExit, GeneratorExit; the panic exception is
// resumed as it is taken) ends the pipe and goes on up unchanged.
void call_dropping_errors(PyObject* f, std::string_view text) {
  ref argument = new_str(text);
  ref returned = ref::steal(binding::call_with(f, argument.get()));
  if (!returned) {
    binding::fetched_error raised;
    if (PyErr_GivenExceptionMatches(raised.type(), PyExc_Exception) == 0)
      binding::throw_again(raised);
  }
  // A native f runs no Python between the calls, so a Ctrl-C is looked for
  // here rather than after the whole pipe.
  binding::check_status(PyErr_CheckSignals());
}

// SingleResult

std::string_view text_of(PyObject* self) {
  return {binding::trailing_bytes_of<single_result>(self), record_of<single_result>(self).size};
}

PyObject* single_get_result(PyObject* self, void*) {
  return call_boundary([&] {
    record_of_receiver<single_result>(self, single_result_type);
    return new_str(text_of(self));
  });
}

PyObject* single_pipe(PyObject* self, PyObject* args, PyObject* kwargs) {
  return call_boundary([&] {
    const auto [f] = binding::parse_arguments<1>(kSinglePipe, args, kwargs);
    record_of_receiver<single_result>(self, single_result_type);
    const std::string_view text = text_of(self);
    call_dropping_errors(f, text);
    return make_single_result(text);
  });
}

// MultipleResult

PyObject* multiple_get_result(PyObject* self, void*) {
  return call_boundary([&] {
    const bulk::cuid_block& identifiers =
        record_of_receiver<multiple_result>(self, multiple_result_type).result;
    // The class of the items before the list: making it can run the
    // collector (before CPython 3.12), whose callbacks must not find a
    // tracked list with its slots still empty.
    single_result_type.get();
    ref list = binding::expect(PyList_New(static_cast<Py_ssize_t>(identifiers.size())));
    for (std::uint64_t i = 0; i < identifiers.size(); ++i) {
      // PyList_SetItem steals the new object, also when it fails.
      PyList_SetItem(list.get(), static_cast<Py_ssize_t>(i),
                     make_single_result(identifiers[i]).release());
    }
    return list;
  });
}

PyObject* multiple_pipe(PyObject* self, PyObject* args, PyObject* kwargs) {
  return call_boundary([&] {
    const auto [f] = binding::parse_arguments<1>(kMultiplePipe, args, kwargs);
    // The identifiers never change, so f may safely reach the receiver
    // again; the new object shares them with it.
    bulk::cuid_block identifiers =
        record_of_receiver<multiple_result>(self, multiple_result_type).result.share();
    for (std::uint64_t i = 0; i < identifiers.size(); ++i) call_dropping_errors(f, identifiers[i]);
    return make_multiple_result(std::move(identifiers));
  });
}

// The type a consumer's requested_schema asks for: text or bytes with
// offsets of either width are served as asked. Nothing when it asks for
// none, or for views of texts or bytes, which it can have from a utf8 array
// by a cast of its own (the interface lets a producer serve a request as
// best it can). A request for anything else is refused, since no cast makes
// identifiers into numbers.
std::optional<arrow::string_type> requested_type(const binding::argument& requested_schema) {
  if (!requested_schema) return std::nullopt;
  const ArrowSchema* schema = binding::requested_arrow_schema(requested_schema);
  if (schema == nullptr) return std::nullopt;
  const std::string_view format = schema->format != nullptr ? schema->format : "";
  if (auto type = arrow::string_type_of(format)) return type;
  if (format == "vu" || format == "vz") return std::nullopt;
  // The format is the caller's bytes, which need not be UTF-8.
  binding::throw_new_error(PyExc_ValueError,
                           "MultipleResult holds strings; it cannot be given as "
                           "the Arrow type of format '" +
                               binding::escaped(format) + "'");
}

PyObject* multiple_arrow_c_array(PyObject* self, PyObject* args, PyObject* kwargs) {
  return call_boundary([&] {
    const auto [requested_schema] = binding::parse_arguments<1>(kArrowArray, args, kwargs);
    const bulk::cuid_block& identifiers =
        record_of_receiver<multiple_result>(self, multiple_result_type).result;
    const auto wanted = requested_type(requested_schema);
    ArrowSchema schema;
    ArrowArray array;
    arrow::export_string_array(identifiers.columns(), wanted, &schema, &array);
    return binding::arrow_array_capsules(schema, array);
  });
}

PyObject* multiple_arrow_c_stream(PyObject* self, PyObject* args, PyObject* kwargs) {
  return call_boundary([&] {
    const auto [requested_schema] = binding::parse_arguments<1>(kArrowStream, args, kwargs);
    const bulk::cuid_block& identifiers =
        record_of_receiver<multiple_result>(self, multiple_result_type).result;
    const auto wanted = requested_type(requested_schema);
    ArrowArrayStream stream;
    arrow::export_string_stream(identifiers.columns(), wanted, &stream);
    return binding::arrow_stream_capsule(stream);
  });
}

}  // namespace

ref make_single_result(std::string_view text) {
  return binding::make_instance_with_bytes<single_result>(single_result_type, text,
                                                          static_cast<std::uint8_t>(text.size()));
}

ref make_multiple_result(bulk::cuid_block identifiers) {
  return binding::make_instance<multiple_result>(multiple_result_type, std::move(identifiers));
}

}  // namespace zavrik::generators
