// How the pool partitions one loop over [first, last).
//
// The range is cut into chunks of one length (the last may be shorter), a
// few per worker, and the chunks are dealt out in contiguous runs: each
// participating worker starts with one partition, [begin, end) of whole
// chunks, and claims a chunk at a time from its front. Work stealing later
// moves the upper half of a partition's unclaimed indexes elsewhere; that
// needs no help from here.
//
// A chunk is the unit of bookkeeping (one lock and one atomic per chunk,
// never per index), so it must hold enough work to make that cost small: an
// identifier takes microseconds, so kMinChunkLength of them outweigh a lock
// by three orders of magnitude. A few chunks per worker are enough for a
// worker that runs dry to find something left to steal.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace zavrik::pool {

inline constexpr std::uint64_t kChunksPerWorker = 4;
inline constexpr std::uint64_t kMinChunkLength = 16;

struct index_range {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;

  std::uint64_t size() const { return end - begin; }
  bool empty() const { return begin == end; }
  friend bool operator==(const index_range&, const index_range&) = default;
};

class range_partition {
 public:
  range_partition(std::uint64_t first, std::uint64_t last, std::size_t workers,
                  std::uint64_t min_length = kMinChunkLength)
      : first_(first), size_(last > first ? last - first : 0) {
    assert(first <= last);
    assert(min_length >= 1);
    // The pool never has more than 65535 workers; the clamp only keeps the
    // target below overflow for any argument.
    const std::uint64_t usable_workers =
        std::clamp<std::uint64_t>(workers, 1, std::uint64_t{1} << 32);
    const std::uint64_t target = usable_workers * kChunksPerWorker;
    length_ = std::max(min_length, size_ / target + (size_ % target != 0 ? 1 : 0));
    chunks_ = size_ / length_ + (size_ % length_ != 0 ? 1 : 0);
    // chunks_ <= target, so it also fits a size_t partition count.
    partitions_ = static_cast<std::size_t>(std::min<std::uint64_t>(usable_workers, chunks_));
  }

  // Indexes in the loop.
  std::uint64_t size() const { return size_; }
  // The length of every chunk but possibly the last.
  std::uint64_t chunk_length() const { return length_; }
  std::uint64_t chunk_count() const { return chunks_; }
  // How many workers start with a partition: never more than there are
  // chunks, so a small loop wakes only the workers it can use.
  std::size_t partition_count() const { return partitions_; }

  // The indexes of partition k, k < partition_count(). Partitions differ by
  // at most one chunk, the earlier ones being the longer.
  index_range partition(std::size_t k) const {
    assert(k < partitions_);
    const std::uint64_t whole = chunks_ / partitions_;
    const std::uint64_t extra = chunks_ % partitions_;
    const auto chunk_begin = [&](std::uint64_t j) { return j * whole + std::min(j, extra); };
    return {index_of_chunk(chunk_begin(k)), index_of_chunk(chunk_begin(k + 1))};
  }

  // The next chunk to claim from the front of what is left, never empty
  // when what is left is not.
  index_range next_chunk(index_range left) const {
    return {left.begin, left.begin + std::min(length_, left.size())};
  }

 private:
  std::uint64_t index_of_chunk(std::uint64_t c) const {
    // c * length_ < size_ for every chunk but the end one, so this cannot
    // overflow even for a range that fills the whole 64-bit space.
    return first_ + (c >= chunks_ ? size_ : c * length_);
  }

  std::uint64_t first_;
  std::uint64_t size_;
  std::uint64_t length_ = 1;
  std::uint64_t chunks_ = 0;
  std::size_t partitions_ = 0;
};

}  // namespace zavrik::pool
