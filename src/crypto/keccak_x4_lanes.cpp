// States into, and lanes out of, four states side by side: the one place
// outside the kernels that knows their layout (round::x4_index).
//
// Lane l of four states is one row of four words, and a state's lanes are
// one column, so going in and out is a transpose. It is done two lanes and
// two states at a time in 128-bit vectors (SSE2 on every x86-64, plain code
// where the compiler has no such vectors), which is how the row of a lane
// splits into the halves of SIMD lanes 0-1 and 2-3.
#include <algorithm>
#include <cstring>

#include "crypto/keccak.h"
#include "crypto/keccak_round.h"

namespace zavrik::crypto {
namespace {

using round::x4_index;
using u64x2 = std::uint64_t __attribute__((vector_size(16)));

u64x2 load2(const std::uint64_t* from) {
  u64x2 v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

void store2(u64x2 v, std::uint64_t* to) { std::memcpy(to, &v, sizeof v); }

}  // namespace

void keccak_x4_set_lanes(keccak_lanes_x4& states,
                         const std::array<const std::uint64_t*, kX4Width>& lanes,
                         std::size_t count) {
  std::uint64_t* const words = states.words.data();
  std::size_t lane = 0;
  for (; lane + 2 <= count; lane += 2) {
    for (std::size_t simd_lane = 0; simd_lane < kX4Width; simd_lane += 2) {
      // Lanes l and l + 1 of two states make the two SIMD lanes' halves of rows l
      // and l + 1.
      const u64x2 a = load2(lanes[simd_lane] + lane);
      const u64x2 b = load2(lanes[simd_lane + 1] + lane);
      store2(__builtin_shufflevector(a, b, 0, 2), words + x4_index(lane, simd_lane));
      store2(__builtin_shufflevector(a, b, 1, 3), words + x4_index(lane + 1, simd_lane));
    }
  }
  if (lane < count) {
    for (std::size_t simd_lane = 0; simd_lane < kX4Width; ++simd_lane)
      words[x4_index(lane, simd_lane)] = lanes[simd_lane][lane];
    ++lane;
  }
  std::fill(words + x4_index(lane, 0), words + x4_index(kKeccakLanes, 0), 0);
}

void keccak_x4_extract_lanes(const keccak_lanes_x4& states,
                             const std::array<std::uint64_t*, kX4Width>& lanes, std::size_t count) {
  const std::uint64_t* const words = states.words.data();
  std::size_t lane = 0;
  for (; lane + 2 <= count; lane += 2) {
    for (std::size_t simd_lane = 0; simd_lane < kX4Width; simd_lane += 2) {
      const u64x2 row = load2(words + x4_index(lane, simd_lane));
      const u64x2 next = load2(words + x4_index(lane + 1, simd_lane));
      store2(__builtin_shufflevector(row, next, 0, 2), lanes[simd_lane] + lane);
      store2(__builtin_shufflevector(row, next, 1, 3), lanes[simd_lane + 1] + lane);
    }
  }
  if (lane < count) {
    for (std::size_t simd_lane = 0; simd_lane < kX4Width; ++simd_lane)
      lanes[simd_lane][lane] = words[x4_index(lane, simd_lane)];
  }
}

}  // namespace zavrik::crypto
