/*
 * Makes one identifier for Python and holds it in an object whose characters sit right behind its
 * record. with_cuid writes the text to a stack buffer and make_single_result copies it into the
 * new object; text_of later rebuilds a view from the stored size and those bytes.
 * make_single_result and call_dropping_errors stand outside the unnamed namespace because the bulk
 * result's getter and pipe use them too.
 */
#include <array>

#include "binding/arguments.h"
#include "binding/boundary.h"
#include "binding/error.h"
#include "binding/types.h"
#include "idgen/cuid.h"
#include "lib/generators.h"

namespace zavrik::generators {

using binding::call_boundary;
using binding::record_of;
using binding::ref;

namespace {

PyObject* get_result(PyObject* self, void*);
PyObject* pipe(PyObject* self, PyObject* args, PyObject* kwargs);

binding::record_class<single_result> single_result_class(
    "builtins.SingleResult", "SingleResult", {"result", get_result, nullptr, "", nullptr},
    {"pipe", binding::as_method(pipe), METH_VARARGS | METH_KEYWORDS, "pipe($self, f)\n--\n\n"});
// Must stay below single_result_class, since objects in one file are initialized in order of
// definition.
binding::lazy_type& single_result_type = single_result_class.type();

constexpr std::array<const char*, 1> kWithCuidParameters{"len"};
constexpr binding::callable_description kWithCuid{nullptr, "with_cuid", kWithCuidParameters};
constexpr std::array<const char*, 1> kPipeParameters{"f"};
constexpr binding::callable_description kPipe{"SingleResult", "pipe", kPipeParameters};

// The view points into self, so it is good only while the caller keeps self alive.
std::string_view text_of(PyObject* self) {
  return {binding::trailing_bytes_of<single_result>(self), record_of<single_result>(self).size};
}

ref new_str(std::string_view text) {
  return binding::api_call(
      PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

PyObject* with_cuid(PyObject*, PyObject* args, PyObject* kwargs) {
  return call_boundary([&] {
    const auto [len_argument] = binding::parse_arguments<1>(kWithCuid, args, kwargs);
    const std::uint16_t len =
        binding::convert_argument("len", [&] { return binding::to_uint16(len_argument); });
    // The buffer starts uninitialized; only as many characters as cuid_into returns are passed on.
    std::array<char, idgen::kMaxCuidChars> text;
    return make_single_result({text.data(), idgen::cuid_into(len, text.data())});
  });
}

PyObject* get_result(PyObject* self, void*) {
  return call_boundary([&] {
    binding::check_receiver(self, single_result_type);
    return new_str(text_of(self));
  });
}

PyObject* pipe(PyObject* self, PyObject* args, PyObject* kwargs) {
  return call_boundary([&] {
    const auto [f] = binding::parse_arguments<1>(kPipe, args, kwargs);
    binding::check_receiver(self, single_result_type);
    const std::string_view text = text_of(self);
    call_dropping_errors(f, text);
    // Reached even when f raised an ordinary error; what f returned plays no part in it.
    return make_single_result(text);
  });
}

}  // namespace

PyMethodDef with_cuid_definition = {"with_cuid", binding::as_method(with_cuid),
                                    METH_VARARGS | METH_KEYWORDS, "with_cuid(len)\n--\n\n"};

// The size is stored in one byte, so text must be at most 255 characters: 256 would be recorded as
// 0.
ref make_single_result(std::string_view text) {
  return binding::make_instance_with_bytes<single_result>(single_result_type, text,
                                                          static_cast<std::uint8_t>(text.size()));
}

void call_dropping_errors(PyObject* f, std::string_view text) {
  ref argument = new_str(text);
  ref arguments = binding::api_call(PyTuple_New(1));
  PyTuple_SetItem(arguments.get(), 0, argument.release());  // steals
  // Null here means f raised. ref::steal takes the null as it is, so the branch below can clear
  // the pending error before more Python code runs.
  ref returned = ref::steal(PyObject_Call(f, arguments.get(), nullptr));
  if (!returned) {
    // Resumes a panic exception; anything else is dropped unreported.
    binding::python_error dropped = binding::take_pending_error();
    (void)dropped;
  }
}

}  // namespace zavrik::generators
