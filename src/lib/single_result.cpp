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

PyGetSetDef single_result_getset[] = {
    {"result", get_result, nullptr, "", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef single_result_methods[] = {
    {"pipe", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(pipe)),
     METH_VARARGS | METH_KEYWORDS, "pipe($self, f)\n--\n\n"},
    {nullptr, nullptr, 0, nullptr},
};

PyType_Slot single_result_slots[] = {
    {Py_tp_new, reinterpret_cast<void*>(binding::refuse_construction)},
    {Py_tp_dealloc, reinterpret_cast<void*>(binding::destroy_instance<single_result>)},
    {Py_tp_getset, single_result_getset},
    {Py_tp_methods, single_result_methods},
    {0, nullptr},
};

PyType_Spec single_result_spec = {
    "builtins.SingleResult",
    sizeof(binding::instance<single_result>),
    0,
    Py_TPFLAGS_DEFAULT,
    single_result_slots,
};

binding::lazy_type single_result_type("SingleResult", &single_result_spec);

constexpr std::array<const char*, 1> kWithCuidParameters{"len"};
constexpr binding::callable_description kWithCuid{nullptr, "with_cuid", kWithCuidParameters};
constexpr std::array<const char*, 1> kPipeParameters{"f"};
constexpr binding::callable_description kPipe{"SingleResult", "pipe", kPipeParameters};

ref new_str(std::string_view text) {
  return binding::api_call(PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size())));
}

PyObject* with_cuid(PyObject*, PyObject* args, PyObject* kwargs) {
  return call_boundary([&] {
    const auto [len_argument] = binding::parse_arguments<1>(kWithCuid, args, kwargs);
    const std::uint16_t len = binding::convert_argument("len", [&] { return binding::to_uint16(len_argument); });
    cuid_text text;
    text.size = static_cast<std::uint8_t>(idgen::cuid_into(len, text.chars.data()));
    return make_single_result(text);
  });
}

PyObject* get_result(PyObject* self, void*) {
  return call_boundary([&] {
    binding::check_receiver(self, single_result_type);
    return new_str(record_of<single_result>(self).result.view());
  });
}

PyObject* pipe(PyObject* self, PyObject* args, PyObject* kwargs) {
  return call_boundary([&] {
    const auto [f] = binding::parse_arguments<1>(kPipe, args, kwargs);
    binding::check_receiver(self, single_result_type);
    const cuid_text& text = record_of<single_result>(self).result;
    call_dropping_errors(f, text.view());
    return make_single_result(text);
  });
}

}  // namespace

PyMethodDef with_cuid_definition = {
    "with_cuid", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(with_cuid)),
    METH_VARARGS | METH_KEYWORDS, "with_cuid(len)\n--\n\n"};

ref make_single_result(const cuid_text& text) {
  return binding::make_instance(single_result_type, single_result{text});
}

void call_dropping_errors(PyObject* f, std::string_view text) {
  ref argument = new_str(text);
  ref arguments = binding::api_call(PyTuple_New(1));
  PyTuple_SetItem(arguments.get(), 0, argument.release());  // steals
  ref returned = ref::steal(PyObject_Call(f, arguments.get(), nullptr));
  if (!returned) {
    // Resumes a panic exception; anything else is dropped unreported.
    binding::python_error dropped = binding::take_pending_error();
    (void)dropped;
  }
}

}  // namespace zavrik::generators
