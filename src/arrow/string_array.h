// A string array handed out through the Arrow C data interface: the texts
// and offsets are lent as they lie in memory, and the consumer's release
// drops the reference to them that the export holds.
#pragma once

#include <climits>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "arrow/c_data.h"

namespace zavrik::arrow {

// Arrow's types of texts and bytes in one buffer with offsets: the same
// buffers serve all four, and only the width of the offsets differs.
enum class string_type {
  utf8,          // format "u", 32-bit offsets
  large_utf8,    // format "U", 64-bit offsets
  binary,        // format "z", 32-bit offsets
  large_binary,  // format "Z", 64-bit offsets
};

constexpr bool has_large_offsets(string_type type) {
  return type == string_type::large_utf8 || type == string_type::large_binary;
}

// Whether texts of this many bytes in all need 64-bit offsets: the last
// offset, their total, passes the largest 32-bit one. The texts decide,
// whatever room was kept for them.
constexpr bool needs_large_offsets(std::uint64_t text_bytes) {
  return text_bytes > static_cast<std::uint64_t>(INT32_MAX);
}

// The format string of the type, as an ArrowSchema carries it.
const char* format_of(string_type type);
// The type a format string names, or nothing for any other type.
std::optional<string_type> string_type_of(std::string_view format);

// count texts with no nulls: text k is data[offsets[k], offsets[k + 1]) and
// offsets[0] is 0. The offsets are int32_t for utf8 and int64_t for
// large_utf8 (the columns hold texts, so their type is one of those two).
// The memory behind them is owned by whatever this derives from, and every
// export holds a reference to it, so it must not change once exported.
struct string_columns {
  std::int64_t count = 0;
  const char* data = nullptr;
  const void* offsets = nullptr;
  string_type type = string_type::utf8;

  std::int64_t offset(std::int64_t index) const {
    return has_large_offsets(type) ? static_cast<const std::int64_t*>(offsets)[index]
                                   : static_cast<const std::int32_t*>(offsets)[index];
  }
};

// The type an export of the columns gives when the consumer asks for
// wanted (or for nothing): wanted where the texts fit in it, otherwise its
// kind with 64-bit offsets.
string_type served_type(const string_columns& columns, std::optional<string_type> wanted);

// Fills schema and array with the columns as the served type. At the
// width of the columns' own offsets nothing is copied; at the other width
// the offsets (never the texts) are copied. The array holds a reference to
// the columns until it is released, on whatever thread the consumer releases it.
// Throws std::bad_alloc when memory cannot be had, leaving both untouched.
void export_string_array(std::shared_ptr<const string_columns> columns,
                         std::optional<string_type> wanted, ArrowSchema* schema, ArrowArray* array);

// Fills stream with a stream of one array, that of export_string_array.
void export_string_stream(std::shared_ptr<const string_columns> columns,
                          std::optional<string_type> wanted, ArrowArrayStream* stream);

}  // namespace zavrik::arrow
