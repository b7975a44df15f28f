// Arguments of Python-callables: parsing against a static description, the
// conversions to native integers, and the naming of the argument in a
// conversion's TypeError.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>

#include "binding/error.h"
#include "binding/python.h"
#include "binding/ref.h"

namespace zavrik::binding {

struct callable_description {
  const char* class_name;  // nullptr for a module function
  const char* function_name;
  std::span<const char* const> parameters;
  // How many of the last parameters may be left out; their slots stay empty.
  std::size_t optional_count = 0;
};

// One argument of a call, alive for as long as the call runs. Python code
// that runs meanwhile (an __index__, a callback) can reach the keyword
// dictionary and drop every other reference to a value in it, so a value
// borrowed from the dictionary could be left dangling: a keyword's argument
// is held by a reference of its own. The positional tuple holds its items
// for the whole call, and no Python code can change a tuple, so a positional
// argument is borrowed from it. It is handed to CPython calls as the
// borrowed reference they take.
class argument {
 public:
  argument() = default;
  static argument positional(PyObject* borrowed) { return argument(borrowed, ref()); }
  static argument keyword(PyObject* borrowed) { return argument(borrowed, ref::borrow(borrowed)); }

  PyObject* get() const { return object_; }
  operator PyObject*() const { return object_; }
  explicit operator bool() const { return object_ != nullptr; }

 private:
  argument(PyObject* object, ref held) : object_(object), held_(std::move(held)) {}
  PyObject* object_ = nullptr;
  ref held_;  // a keyword's argument only
};

// Fills one argument per parameter from the positional tuple and the keyword
// dictionary (which may be NULL). Every parameter but the optional ones is
// required, and each may come by position or by keyword; anything else is a
// TypeError.
void parse_arguments(const callable_description& description, PyObject* args, PyObject* kwargs,
                     std::span<argument> slots);

// The usual call gives every parameter by position and no keyword, and then
// the general parser would only copy the tuple's items: that is done here,
// inline, with none of its counting. Any other call, an empty keyword
// dictionary included, goes to the general parser, so every error and its
// message comes from one place.
template <std::size_t N>
std::array<argument, N> parse_arguments(const callable_description& description, PyObject* args,
                                        PyObject* kwargs) {
  std::array<argument, N> slots{};
  if (kwargs == nullptr && description.parameters.size() == N &&
      PyTuple_Size(args) == static_cast<Py_ssize_t>(N)) {
    for (std::size_t i = 0; i < N; ++i)
      slots[i] = argument::positional(PyTuple_GetItem(args, static_cast<Py_ssize_t>(i)));
    return slots;
  }
  parse_arguments(description, args, kwargs, slots);
  return slots;
}

// An int (or an object with __index__) from 0 to 65535; OverflowError
// otherwise.
std::uint16_t to_uint16(PyObject* value);
// An int (or an object with __index__) from 0 to 2^64 - 1; CPython's
// OverflowError otherwise.
std::uint64_t to_uint64(PyObject* value);

// The pending TypeError from a conversion becomes "argument 'NAME': ..."
// keeping the original's __cause__; other exceptions pass unchanged.
[[noreturn]] void throw_argument_error(const char* name);

// The new error is made after the handler, not inside it: its text is the
// original's __str__, Python code, and a thread ended there while a handler
// is active would end the process (support/thread_exit.h).
template <class Convert>
auto convert_argument(const char* name, Convert&& convert) {
  try {
    return convert();
  } catch (const python_error&) {
    // The error stays set; it is renamed below.
  }
  throw_argument_error(name);
}

}  // namespace zavrik::binding
