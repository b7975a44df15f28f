/*
 * Renders Python objects and raw bytes as C++ strings. The helpers that read Python objects finish
 * in utf8_of, which copies the bytes out, so a result does not depend on the object's lifetime. A
 * failed Python call leaves an empty ref that the next step passes along, and the error is cleared
 * before returning. An error already pending on entry can be lost too, so a caller that needs it
 * must fetch it first.
 */
#include "binding/text.h"

#include "binding/python_calls.h"
#include "binding/ref.h"

namespace zavrik::binding {

std::optional<std::string> utf8_of(PyObject* text) {
  ref bytes =
      text != nullptr && PyUnicode_Check(text) ? ref::steal(PyUnicode_AsUTF8String(text)) : ref();
  if (!bytes) {
    clear_error();
    return std::nullopt;
  }
  // The explicit size keeps embedded NUL bytes.
  return std::string(PyBytes_AsString(bytes.get()),
                     static_cast<std::size_t>(PyBytes_Size(bytes.get())));
}

std::optional<std::string> str_attribute_of(PyObject* object, const char* name) {
  ref attribute = ref::steal(attribute_of(object, name));
  clear_error();
  return utf8_of(attribute.get());
}

std::optional<std::string> str_with_replacement_of(PyObject* object) {
  ref text = ref::steal(str_of(object));
  // A lone U+D800 becomes the bytes ED A0 80 here, which the strict decoder below rejects and
  // replaces.
  ref bytes =
      text ? ref::steal(PyUnicode_AsEncodedString(text.get(), "utf-8", "surrogatepass")) : ref();
  ref cleaned = bytes ? ref::steal(PyUnicode_DecodeUTF8(PyBytes_AsString(bytes.get()),
                                                        PyBytes_Size(bytes.get()), "replace"))
                      : ref();
  if (!cleaned) {
    clear_error();
    return std::nullopt;
  }
  return utf8_of(cleaned.get());
}

std::string repr_or_placeholder(PyObject* object) {
  if (object == nullptr) return "None";
  ref text = ref::steal(repr_of(object));
  std::optional<std::string> result = text ? utf8_of(text.get()) : std::nullopt;
  clear_error();
  return result ? *result : "<unrenderable object>";
}

std::string unprintable_placeholder(PyObject* value) {
  PyObject* type = reinterpret_cast<PyObject*>(Py_TYPE(value));
  // Unlike str_attribute_of, this applies str() to the attribute, so a non-str __module__ still
  // shows; "?" replaces only the part that fails.
  auto attribute_text = [type](const char* name) {
    ref attribute = ref::steal(attribute_of(type, name));
    ref text = attribute ? ref::steal(str_of(attribute.get())) : ref();
    clear_error();
    return utf8_of(text.get()).value_or("?");
  };
  return "<unprintable " + attribute_text("__module__") + "." + attribute_text("__name__") +
         " object>";
}

std::string escaped(std::string_view bytes) {
  constexpr const char* kHexDigits = "0123456789abcdef";
  std::string text;
  for (const char c : bytes) {
    // Unsigned, since a negative char would index before kHexDigits; 0xE9 gives digits 14 and 9,
    // hence \xe9.
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\' || byte == '\'') {
      // Escaped, so that the quotes a message puts around the text end it.
      text += '\\';
      text += c;
    } else if (byte >= 0x20 && byte < 0x7f) {
      text += c;
    } else {
      text += "\\x";
      text += kHexDigits[byte >> 4];
      text += kHexDigits[byte & 0xf];
    }
  }
  return text;
}

}  // namespace zavrik::binding
