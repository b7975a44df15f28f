// SHA3-512 as FIPS 202 defines it (SHA3 padding, not the earlier Keccak one).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "idgen/keccak.h"

namespace zavrik::idgen {

inline constexpr std::size_t kDigestBytes = 64;
// FIPS 202: the capacity is twice the digest size, the rate is what is left.
inline constexpr std::size_t kRateBytes = kKeccakStateBytes - 2 * kDigestBytes;  // 72

using digest512 = std::array<std::uint8_t, kDigestBytes>;

class sha3_512 {
 public:
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // Pads, squeezes and returns the digest. The object is spent afterwards.
  digest512 finish();

  // finish() of four hashes, whose last permutations run side by side
  // (keccak_f1600_x4): digest k is what hashes[k].finish() would give. That
  // is the whole saving when every message is shorter than the rate, as an
  // identifier's is; longer ones are hashed correctly all the same, their
  // full blocks permuted one hash at a time as they came. All four are
  // spent afterwards.
  static std::array<digest512, kHashWays> finish_x4(std::array<sha3_512, kHashWays>& hashes);

 private:
  void absorb_block();
  // finish() in two halves: pad() returns the state due for its last
  // permutation, and squeeze() reads the digest from that state once it is
  // permuted, lane i being lane_of(i).
  const keccak_lanes& pad();
  template <class LaneOf>
  static digest512 squeeze(LaneOf lane_of);

  keccak_lanes state_{};
  // The block being filled, absorbed into the state when it is full: parts
  // of a few bytes each cost a copy, not a shift and XOR per byte.
  std::array<std::uint8_t, kRateBytes> block_;
  std::size_t position_ = 0;  // bytes of block_ filled
};

digest512 sha3_512_of(std::span<const std::uint8_t> bytes);

}  // namespace zavrik::idgen
