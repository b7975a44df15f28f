// Texts of Python objects for messages and reports. None of these fails or
// leaves an error pending: they are used while something else is failing.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "binding/python.h"

namespace zavrik::binding {

// The UTF-8 bytes of a str; nothing for an object that is not a str (NULL
// included) or cannot be encoded.
std::optional<std::string> utf8_of(PyObject* text);

// The UTF-8 bytes of the attribute name of object when it is a str; nothing
// when it is missing or something else.
std::optional<std::string> str_attribute_of(PyObject* object, const char* name);

// str(object) as UTF-8: lone surrogates pass through the encoder and the
// invalid bytes they give are then replaced by U+FFFD. Nothing when str()
// fails.
std::optional<std::string> str_with_replacement_of(PyObject* object);

// repr(object); "None" for NULL and "<unrenderable object>" when repr()
// fails.
std::string repr_or_placeholder(PyObject* object);

// "<unprintable builtins.Foo object>", for a value whose str() fails.
std::string unprintable_placeholder(PyObject* value);

// Outside bytes for a message, to stand between single quotes: printable
// ASCII as it is, a backslash or a single quote after a backslash, anything
// else as \xNN; so that any bytes at all make a valid str, read back one way.
std::string escaped(std::string_view bytes);

}  // namespace zavrik::binding
