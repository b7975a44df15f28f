#include "arrow/string_array.h"

#include <cerrno>
#include <limits>
#include <new>
#include <utility>
#include <vector>

namespace zavrik::arrow {
namespace {

// Arrow wants offsets aligned to their width at least and buffers to 64
// bytes ideally; a copy of the offsets is put on the ideal boundary.
struct aligned_delete {
  void operator()(void* memory) const { ::operator delete(memory, std::align_val_t{64}); }
};
using aligned_memory = std::unique_ptr<void, aligned_delete>;

template <class To>
aligned_memory offsets_at_width(const string_columns& columns) {
  const auto entries = static_cast<std::size_t>(columns.count) + 1;
  aligned_memory memory(::operator new(entries * sizeof(To), std::align_val_t{64}));
  To* out = static_cast<To*>(memory.get());
  for (std::size_t k = 0; k < entries; ++k) {
    out[k] = static_cast<To>(columns.offset(static_cast<std::int64_t>(k)));
  }
  return memory;
}

// Every buffer pointer of an exported array points somewhere, also for an
// empty array, for consumers that check them before they check the length.
constexpr char kNoText = 0;

// What an exported array owns; freed by its release.
struct exported_array {
  std::shared_ptr<const string_columns> columns;
  aligned_memory other_offsets;  // the offsets at the served width, if not the columns' own
  const void* buffers[3];
};

void release_array(ArrowArray* array) {
  if (array->release == nullptr) return;
  delete static_cast<exported_array*>(array->private_data);
  array->release = nullptr;
}

// The schema owns nothing: its format and name are static text.
void release_schema(ArrowSchema* schema) { schema->release = nullptr; }

void fill_schema(string_type type, ArrowSchema* schema) {
  *schema = ArrowSchema{};
  schema->format = format_of(type);
  schema->name = "";
  // Nullable as every field of Arrow's own is by default, so that the
  // array joins tables of other arrays without a cast; it has no nulls.
  schema->flags = ARROW_FLAG_NULLABLE;
  schema->release = release_schema;
}

// What a stream owns; freed by its release.
struct exported_stream {
  std::shared_ptr<const string_columns> columns;
  string_type type;
  bool given = false;
  const char* last_error = nullptr;
};

int stream_get_schema(ArrowArrayStream* stream, ArrowSchema* out) {
  fill_schema(static_cast<exported_stream*>(stream->private_data)->type, out);
  return 0;
}

int stream_get_next(ArrowArrayStream* stream, ArrowArray* out) {
  auto* state = static_cast<exported_stream*>(stream->private_data);
  if (state->given) {
    *out = ArrowArray{};  // released: the end of the stream
    return 0;
  }
  try {
    ArrowSchema unused;
    export_string_array(state->columns, state->type, &unused, out);
    unused.release(&unused);
  } catch (const std::bad_alloc&) {
    state->last_error = "memory for a copy of the offsets could not be had";
    return ENOMEM;
  }
  state->given = true;
  return 0;
}

const char* stream_get_last_error(ArrowArrayStream* stream) {
  return static_cast<exported_stream*>(stream->private_data)->last_error;
}

void release_stream(ArrowArrayStream* stream) {
  if (stream->release == nullptr) return;
  delete static_cast<exported_stream*>(stream->private_data);
  stream->release = nullptr;
}

}  // namespace

const char* format_of(string_type type) {
  switch (type) {
    case string_type::utf8:
      return "u";
    case string_type::large_utf8:
      return "U";
    case string_type::binary:
      return "z";
    case string_type::large_binary:
      return "Z";
  }
  return "u";
}

std::optional<string_type> string_type_of(std::string_view format) {
  for (const string_type type : {string_type::utf8, string_type::large_utf8, string_type::binary,
                                 string_type::large_binary}) {
    if (format == format_of(type)) return type;
  }
  return std::nullopt;
}

string_type served_type(const string_columns& columns, std::optional<string_type> wanted) {
  if (!wanted) return columns.type;
  if (!has_large_offsets(*wanted) &&
      needs_large_offsets(static_cast<std::uint64_t>(columns.offset(columns.count)))) {
    return *wanted == string_type::utf8 ? string_type::large_utf8 : string_type::large_binary;
  }
  return *wanted;
}

void export_string_array(std::shared_ptr<const string_columns> columns,
                         std::optional<string_type> wanted, ArrowSchema* schema,
                         ArrowArray* array) {
  const string_type type = served_type(*columns, wanted);
  auto owned = std::make_unique<exported_array>();
  const void* offsets = columns->offsets;
  if (has_large_offsets(type) != has_large_offsets(columns->type)) {
    owned->other_offsets = has_large_offsets(type) ? offsets_at_width<std::int64_t>(*columns)
                                                   : offsets_at_width<std::int32_t>(*columns);
    offsets = owned->other_offsets.get();
  }
  owned->buffers[0] = nullptr;  // no validity bitmap: there are no nulls
  owned->buffers[1] = offsets;
  owned->buffers[2] = columns->data != nullptr ? columns->data : &kNoText;
  const std::int64_t count = columns->count;
  owned->columns = std::move(columns);

  fill_schema(type, schema);
  *array = ArrowArray{};
  array->length = count;
  array->null_count = 0;
  array->offset = 0;
  array->n_buffers = 3;
  array->n_children = 0;
  array->buffers = owned->buffers;
  array->release = release_array;
  array->private_data = owned.release();
}

void export_string_stream(std::shared_ptr<const string_columns> columns,
                          std::optional<string_type> wanted, ArrowArrayStream* stream) {
  const string_type type = served_type(*columns, wanted);
  auto owned = std::make_unique<exported_stream>();
  owned->columns = std::move(columns);
  owned->type = type;
  *stream = ArrowArrayStream{};
  stream->get_schema = stream_get_schema;
  stream->get_next = stream_get_next;
  stream->get_last_error = stream_get_last_error;
  stream->release = release_stream;
  stream->private_data = owned.release();
}

}  // namespace zavrik::arrow
