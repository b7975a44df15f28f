#include "bulk/cuid_block.h"

#include <limits>
#include <new>
#include <string>
#include <utility>

#include "support/panic.h"

namespace zavrik {
namespace {

// On the 64-byte boundary that Arrow consumers like their buffers on.
constexpr std::align_val_t kBufferAlignment{64};

template <class Offset>
void pack(char* text, Offset* offsets, std::uint64_t count, std::size_t stride) {
  // Entry i's end, read before it is overwritten, gives its length; every
  // text moves down (or stays), so memmove in ascending order is safe.
  std::uint64_t packed = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t start = i * stride;
    const std::uint64_t size = static_cast<std::uint64_t>(offsets[i + 1]) - start;
    if (packed != start) std::memmove(text + packed, text + start, size);
    packed += size;
    offsets[i + 1] = static_cast<Offset>(packed);
  }
}

}  // namespace

void cuid_block::aligned_delete::operator()(void* memory) const {
  ::operator delete(memory, kBufferAlignment);
}

cuid_block::buffer cuid_block::allocate_bytes(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  void* memory = ::operator new(bytes, kBufferAlignment, std::nothrow);
  if (memory == nullptr) panic("memory allocation of " + std::to_string(bytes) + " bytes failed");
  return buffer(memory);
}

cuid_block::cuid_block(std::uint64_t count, std::uint16_t len)
    : count_(count), len_(len), stride_(idgen::max_cuid_chars(len)) {
  wide_ = count * stride_ > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max());
  const std::size_t offset_bytes = wide_ ? sizeof(std::int64_t) : sizeof(std::int32_t);
  auto held = std::make_shared<storage>();
  held->text_memory = allocate_bytes(count * stride_);
  held->offset_memory = allocate_bytes((count + 1) * offset_bytes);
  text_ = static_cast<char*>(held->text_memory.get());
  offsets_ = held->offset_memory.get();
  if (wide_) {
    static_cast<std::int64_t*>(offsets_)[0] = 0;
  } else {
    static_cast<std::int32_t*>(offsets_)[0] = 0;
  }
  held->count = static_cast<std::int64_t>(count);
  held->data = text_;
  held->offsets = offsets_;
  held->type = wide_ ? arrow::string_type::large_utf8 : arrow::string_type::utf8;
  storage_ = std::move(held);
}

cuid_block cuid_block::share() const {
  cuid_block other;
  other.count_ = count_;
  other.len_ = len_;
  other.stride_ = stride_;
  other.wide_ = wide_;
  other.text_ = text_;
  other.offsets_ = offsets_;
  other.storage_ = storage_;
  return other;
}

void cuid_block::settle() {
  if (!storage_ || !storage_->short_seen.exchange(false, std::memory_order_relaxed)) return;
  if (wide_) {
    pack(text_, static_cast<std::int64_t*>(offsets_), count_, stride_);
  } else {
    pack(text_, static_cast<std::int32_t*>(offsets_), count_, stride_);
  }
}

void cuid_block::swap(cuid_block& other) noexcept {
  std::swap(count_, other.count_);
  std::swap(len_, other.len_);
  std::swap(stride_, other.stride_);
  std::swap(wide_, other.wide_);
  std::swap(text_, other.text_);
  std::swap(offsets_, other.offsets_);
  storage_.swap(other.storage_);
}

}  // namespace zavrik
