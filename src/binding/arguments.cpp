#include "binding/arguments.h"

#include <climits>
#include <vector>

#include "binding/python_calls.h"
#include "binding/text.h"

namespace zavrik::binding {
namespace {

std::string display_name(const callable_description& description) {
  std::string name;
  if (description.class_name != nullptr) {
    name += description.class_name;
    name += '.';
  }
  name += description.function_name;
  name += "()";
  return name;
}

// "'count' and 'len'": the parameters whose slots are empty, in order.
[[noreturn]] void throw_missing_arguments(const callable_description& description,
                                          std::span<const argument> slots) {
  std::vector<std::string> names;
  const std::size_t required = description.parameters.size() - description.optional_count;
  for (std::size_t i = 0; i < required; ++i) {
    if (!slots[i]) names.push_back(std::string("'").append(description.parameters[i]).append("'"));
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) list += names.size() == 2 ? " and " : (i + 1 == names.size() ? ", and " : ", ");
    list += names[i];
  }
  throw_new_error(PyExc_TypeError, display_name(description) + " missing " +
                                       std::to_string(names.size()) + " required positional " +
                                       (names.size() == 1 ? "argument" : "arguments") + ": " +
                                       list);
}

[[noreturn]] void throw_type_error(const std::string& message) {
  throw_new_error(PyExc_TypeError, message);
}

// The keyword's own text for the message; any str can be a keyword, and the
// __str__ of a str subclass is Python code, so the keyword is held meanwhile.
// What the text and the keyword hold is let go before the error is thrown.
[[noreturn]] void throw_unexpected_keyword(const std::string& name, PyObject* borrowed_keyword) {
  ref message;
  {
    const ref keyword = ref::borrow(borrowed_keyword);
    ref text = check(str_of(keyword.get()));
    message = check(PyUnicode_FromFormat("%s got an unexpected keyword argument '%U'", name.c_str(),
                                         text.get()));
  }
  throw_error(PyExc_TypeError, std::move(message));
}

long read_long(PyObject* integer) {
  const long value = PyLong_AsLong(integer);
  if (value == -1 && PyErr_Occurred() != nullptr) throw_pending_error();
  return value;
}

unsigned long long read_unsigned_long_long(PyObject* integer) {
  const unsigned long long value = PyLong_AsUnsignedLongLong(integer);
  if (value == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) {
    throw_pending_error();
  }
  return value;
}

// int and its subclasses (bool too) are read as they are; anything else
// through __index__.
template <class Read>
auto read_integer(PyObject* value, Read&& read) {
  if (PyLong_Check(value)) return read(value);
  ref index = check(index_of(value));
  return read(index.get());
}

}  // namespace

void parse_arguments(const callable_description& description, PyObject* args, PyObject* kwargs,
                     std::span<argument> slots) {
  const std::size_t parameter_count = description.parameters.size();
  const auto positional_count = static_cast<std::size_t>(PyTuple_Size(args));
  if (positional_count > parameter_count) {
    throw_type_error(display_name(description) + " takes " + std::to_string(parameter_count) +
                     " positional arguments but " + std::to_string(positional_count) +
                     " were given");
  }
  for (std::size_t i = 0; i < positional_count; ++i) {
    slots[i] = argument::positional(PyTuple_GetItem(args, static_cast<Py_ssize_t>(i)));
  }

  if (kwargs != nullptr) {
    Py_ssize_t position = 0;
    PyObject* keyword = nullptr;
    PyObject* value = nullptr;
    // No Python code runs while the dictionary is walked, so the borrowed
    // keys and values stay valid until they are taken or reported.
    while (PyDict_Next(kwargs, &position, &keyword, &value)) {
      std::size_t matched = parameter_count;
      for (std::size_t i = 0; i < parameter_count; ++i) {
        // Compares code points with the ASCII name: the same as comparing
        // the keyword's UTF-8 bytes, and it cannot fail.
        if (PyUnicode_Check(keyword) &&
            PyUnicode_CompareWithASCIIString(keyword, description.parameters[i]) == 0) {
          matched = i;
          break;
        }
      }
      if (matched == parameter_count) throw_unexpected_keyword(display_name(description), keyword);
      // Filled by a positional argument, or by a keyword before: two keys
      // of one dict can have the same text (str subclasses that differ).
      if (slots[matched]) {
        throw_type_error(display_name(description) + " got multiple values for argument '" +
                         description.parameters[matched] + "'");
      }
      slots[matched] = argument::keyword(value);
    }
  }

  std::size_t missing_count = 0;
  for (const argument& slot : slots.first(parameter_count - description.optional_count))
    missing_count += slot ? 0 : 1;
  if (missing_count > 0) throw_missing_arguments(description, slots);
}

std::uint16_t to_uint16(PyObject* value) {
  const long number = read_integer(value, read_long);
  if (number < 0 || number > UINT16_MAX) {
    throw_new_error(PyExc_OverflowError, "out of range integral type conversion attempted");
  }
  return static_cast<std::uint16_t>(number);
}

std::uint64_t to_uint64(PyObject* value) {
  return static_cast<std::uint64_t>(read_integer(value, read_unsigned_long_long));
}

void throw_argument_error(const char* name) {
  ref replacement;
  {
    fetched_error error;
    if (error.type() != PyExc_TypeError) throw_again(error);
    PyObject* original = error.value();
    ref reason = ref::steal(str_of(original));
    ref message;
    if (reason) {
      message = check(PyUnicode_FromFormat("argument '%s': %U", name, reason.get()));
    } else {
      write_unraisable(original);
      message = check(PyUnicode_FromFormat("argument '%s': %s", name,
                                           unprintable_placeholder(original).c_str()));
    }
    replacement = check(PyObject_CallFunctionObjArgs(PyExc_TypeError, message.get(), nullptr));
    // PyException_SetCause steals the reference it is given.
    if (PyObject* cause = PyException_GetCause(original))
      PyException_SetCause(replacement.get(), cause);
  }  // the original error, its traceback and its text are let go here
  throw_error(PyExc_TypeError, std::move(replacement));
}

}  // namespace zavrik::binding
