#include "bulk/cuid_block.h"

#include <sys/mman.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "support/panic.h"

namespace zavrik::bulk {
namespace {

// On the 64-byte boundary that Arrow consumers like their buffers on.
constexpr std::size_t kBufferAlignment = 64;

// Buffers of at least one huge page are laid out on huge-page boundaries and
// advised as huge pages: a first call of 10^6 identifiers then takes a dozen
// page faults instead of over six thousand (measured 17 ms against 3 ms for
// 26 MiB written in order, about 14 ns an identifier). The advice is only
// advice: where the system refuses it, or has other page sizes, nothing
// else changes.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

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

void cuid_block::free_bytes::operator()(void* memory) const { std::free(memory); }

cuid_block::buffer cuid_block::allocate_bytes(std::size_t bytes) {
  if (bytes == 0) return nullptr;
  const std::size_t alignment = bytes >= kHugePageBytes ? kHugePageBytes : kBufferAlignment;
  // aligned_alloc wants a whole number of alignments.
  const std::size_t rounded = (bytes + alignment - 1) / alignment * alignment;
  void* memory = rounded >= bytes ? std::aligned_alloc(alignment, rounded) : nullptr;
#if defined(MADV_HUGEPAGE)
  if (memory != nullptr && alignment == kHugePageBytes) madvise(memory, rounded, MADV_HUGEPAGE);
#endif
  if (memory == nullptr)
    support::panic("memory allocation of " + std::to_string(bytes) + " bytes failed");
  return buffer(memory);
}

cuid_block::cuid_block(std::uint64_t count, std::uint16_t len)
    : count_(count), len_(len), stride_(idgen::max_cuid_chars(len)) {
  // Wide enough for the longest texts that len can give; settle narrows the
  // offsets when the texts came out shorter and fit.
  wide_ = arrow::needs_large_offsets(count * stride_);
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
  if (!wide_) {
    pack(text_, static_cast<std::int32_t*>(offsets_), count_, stride_);
    return;
  }
  auto* const wide = static_cast<std::int64_t*>(offsets_);
  pack(text_, wide, count_, stride_);
  if (arrow::needs_large_offsets(static_cast<std::uint64_t>(wide[count_]))) return;
  // In place, in ascending order: offset i goes to bytes [4i, 4i + 4), which
  // no later 8-byte offset (from 8i + 8 on) overlaps. Byte copies, as the
  // buffer changes the type it holds.
  auto* const bytes = static_cast<char*>(offsets_);
  for (std::uint64_t i = 0; i <= count_; ++i) {
    std::int64_t offset;
    std::memcpy(&offset, bytes + i * sizeof(std::int64_t), sizeof offset);
    const auto narrow = static_cast<std::int32_t>(offset);
    std::memcpy(bytes + i * sizeof(std::int32_t), &narrow, sizeof narrow);
  }
  wide_ = false;
  storage_->type = arrow::string_type::utf8;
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

}  // namespace zavrik::bulk
