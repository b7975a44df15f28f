// How the pool cuts one loop over [first, last) into work.
//
// The range is cut into stretches of one length (the last may be shorter),
// a few per worker, and the stretches are dealt out in contiguous runs: each
// taking part worker starts with one share, [begin, end) of whole stretches,
// and claims a stretch at a time from its front. Stealing later moves the
// upper half of a share's remaining indexes elsewhere; that needs no help
// from here.
//
// A stretch is the unit of bookkeeping (one lock and one atomic per stretch,
// never per index), so it must hold enough work to make that cost small;
// an identifier takes microseconds, so kMinStretchLength of them outweigh a
// lock by three orders of magnitude. A few stretches per worker are enough
// for a worker that runs dry to find something left to take over.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>

namespace zavrik::pool {

inline constexpr std::uint64_t kStretchesPerWorker = 4;
inline constexpr std::uint64_t kMinStretchLength = 16;

struct index_range {
  std::uint64_t begin = 0;
  std::uint64_t end = 0;

  std::uint64_t size() const { return end - begin; }
  bool empty() const { return begin == end; }
  friend bool operator==(const index_range&, const index_range&) = default;
};

class stretch_plan {
 public:
  stretch_plan(std::uint64_t first, std::uint64_t last, std::size_t workers,
               std::uint64_t min_length = kMinStretchLength)
      : first_(first), size_(last > first ? last - first : 0) {
    assert(first <= last);
    assert(min_length >= 1);
    // The pool never has more than 65535 workers; the clamp only keeps the
    // target below overflow for any argument.
    const std::uint64_t usable_workers =
        std::clamp<std::uint64_t>(workers, 1, std::uint64_t{1} << 32);
    const std::uint64_t target = usable_workers * kStretchesPerWorker;
    length_ = std::max(min_length, size_ / target + (size_ % target != 0 ? 1 : 0));
    stretches_ = size_ / length_ + (size_ % length_ != 0 ? 1 : 0);
    // stretches_ <= target, so it also fits a size_t share count.
    shares_ = static_cast<std::size_t>(std::min<std::uint64_t>(usable_workers, stretches_));
  }

  // Indexes in the loop.
  std::uint64_t size() const { return size_; }
  // The length of every stretch but possibly the last.
  std::uint64_t stretch_length() const { return length_; }
  std::uint64_t stretch_count() const { return stretches_; }
  // How many workers start with a share: never more than there are
  // stretches, so a small loop wakes only the workers it can use.
  std::size_t share_count() const { return shares_; }

  // The indexes of share k, k < share_count(). Shares differ by at most one
  // stretch, the earlier ones being the longer.
  index_range share(std::size_t k) const {
    assert(k < shares_);
    const std::uint64_t whole = stretches_ / shares_;
    const std::uint64_t extra = stretches_ % shares_;
    const auto stretch_begin = [&](std::uint64_t j) { return j * whole + std::min(j, extra); };
    return {index_of_stretch(stretch_begin(k)), index_of_stretch(stretch_begin(k + 1))};
  }

  // The next stretch to claim from the front of what is left, never empty
  // when what is left is not.
  index_range next_stretch(index_range left) const {
    return {left.begin, left.begin + std::min(length_, left.size())};
  }

 private:
  std::uint64_t index_of_stretch(std::uint64_t s) const {
    // s * length_ < size_ for every stretch but the end one, so this cannot
    // overflow even for a range that fills the whole 64-bit space.
    return first_ + (s >= stretches_ ? size_ : s * length_);
  }

  std::uint64_t first_;
  std::uint64_t size_;
  std::uint64_t length_ = 1;
  std::uint64_t stretches_ = 0;
  std::size_t shares_ = 0;
};

}  // namespace zavrik::pool
