// The bulk generator's store: identifiers made in place, held by value, laid
// out as an Arrow string array so that they can be handed out with no copy.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "arrow/string_array.h"
#include "idgen/cuid.h"

namespace zavrik::bulk {

// Identifiers of one length in one text buffer and one offsets buffer. Entry
// i is written at i * stride, the longest text that len can give, and its
// end goes to offsets[i + 1]. Ids of one len nearly always fill their
// stride exactly, and then the block is already a packed string array; in
// the rare other case, and for the lens whose ids vary (0 and 100 on),
// settle closes the gaps in one pass. No allocation per identifier, and a
// worker writes only its own entries.
//
// Once settled the block never changes, so handles on it share it, and so
// do the arrays exported from it: its memory goes when the last one does.
class cuid_block {
 public:
  cuid_block() = default;
  // Fails (panic) when the memory cannot be had; count entries are then
  // not reserved and nothing else is kept.
  cuid_block(std::uint64_t count, std::uint16_t len);

  cuid_block(cuid_block&& other) noexcept { swap(other); }
  cuid_block& operator=(cuid_block&& other) noexcept {
    cuid_block(std::move(other)).swap(*this);
    return *this;
  }
  // Another handle on the same identifiers.
  cuid_block share() const;

  std::uint64_t size() const { return count_; }
  // False for a handle on no block: one default-made or moved from.
  bool holds_block() const { return storage_ != nullptr; }
  std::string_view operator[](std::uint64_t index) const {
    const auto first = storage_->offset(static_cast<std::int64_t>(index));
    const auto last = storage_->offset(static_cast<std::int64_t>(index) + 1);
    return {text_ + first, static_cast<std::size_t>(last - first)};
  }

  // Makes the identifiers of entries [first, last) on the calling thread,
  // in ascending order, a batch of up to kBatchIds at a time: idgen groups
  // each batch as the processor path hashes best.
  void make(std::uint64_t first, std::uint64_t last) {
    bool short_seen = false;
    std::array<std::uint8_t, kBatchIds> sizes;
    for (std::uint64_t index = first; index < last;) {
      const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(last - index, kBatchIds));
      idgen::cuids_into(len_, {entry(index), stride_, {sizes.data(), count}});
      for (std::size_t k = 0; k < count; ++k) short_seen |= end_entry(index + k, sizes[k]);
      index += count;
    }
    if (short_seen) storage_->short_seen.store(true, std::memory_order_relaxed);
  }
  // Once every entry is made, and before anything reads them: packs the
  // texts if any came out shorter than its stride.
  void settle();

  // The identifiers as string columns, for an Arrow export that shares
  // them. Only for a settled block.
  std::shared_ptr<const arrow::string_columns> columns() const { return storage_; }

  // Bytes one entry may take for len, its text and its offset; the
  // "capacity overflow" check of a call uses it before anything is allocated.
  static constexpr std::size_t bytes_per_entry_at_most(std::uint16_t len) {
    return idgen::max_cuid_chars(len) + sizeof(std::int64_t);
  }

 private:
  // The sizes of a batch live on the stack; a multiple of any SIMD width
  // idgen groups by, so that a chunk is grouped as if it were made in one
  // call.
  static constexpr std::size_t kBatchIds = 256;

  // From aligned_alloc (cuid_block.cpp), so freed with free.
  struct free_bytes {
    void operator()(void* memory) const;
  };
  using buffer = std::unique_ptr<void, free_bytes>;
  struct storage : arrow::string_columns {
    buffer text_memory;
    buffer offset_memory;
    // Set by any worker that wrote a short entry; read after they all joined.
    std::atomic<bool> short_seen{false};
  };
  static buffer allocate_bytes(std::size_t bytes);

  char* entry(std::uint64_t index) { return text_ + index * stride_; }
  // Writes where entry index ends in the unpacked layout; true when its text
  // is short of the stride.
  bool end_entry(std::uint64_t index, std::size_t size) {
    const std::uint64_t end = index * stride_ + size;
    if (wide_) {
      static_cast<std::int64_t*>(offsets_)[index + 1] = static_cast<std::int64_t>(end);
    } else {
      static_cast<std::int32_t*>(offsets_)[index + 1] = static_cast<std::int32_t>(end);
    }
    return size != stride_;
  }
  void swap(cuid_block& other) noexcept;

  std::uint64_t count_ = 0;
  std::uint16_t len_ = 0;
  std::size_t stride_ = 0;
  bool wide_ = false;  // 64-bit offsets: the texts may pass the 32-bit range
  char* text_ = nullptr;
  void* offsets_ = nullptr;
  std::shared_ptr<storage> storage_;
};

}  // namespace zavrik::bulk
