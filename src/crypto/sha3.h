// SHA3-512 as FIPS 202 defines it (SHA3 padding, not the earlier Keccak one).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/keccak.h"

namespace zavrik::crypto {

inline constexpr std::size_t kDigestBytes = 64;
inline constexpr std::size_t kDigestLanes = kDigestBytes / 8;
// FIPS 202: the capacity is twice the digest size, the rate is what is left.
inline constexpr std::size_t kRateBytes = kKeccakStateBytes - 2 * kDigestBytes;  // 72
inline constexpr std::size_t kRateLanes = kRateBytes / 8;
// The digest is shorter than the rate: one permutation gives all of it.
static_assert(kDigestBytes <= kRateBytes && kDigestBytes % 8 == 0 && kRateBytes % 8 == 0);
// A short message's one block is what keccak_f1600_x4_one_block takes.
static_assert(kRateLanes == kOneBlockLanes && kDigestLanes == kOneBlockOutLanes);

using digest512 = std::array<std::uint8_t, kDigestBytes>;
// A digest read as one number, its first byte the most significant: limb 0
// is the lowest, made of the last eight bytes (lane kDigestLanes - 1 with
// its bytes reversed).
using digest_limbs = std::array<std::uint64_t, kDigestLanes>;
using sha3_block = std::array<std::uint8_t, kRateBytes>;

// The last block of a message, kRateBytes at block whose first `size` bytes
// (fewer than the rate) are the message's last and zeros after them, padded
// in place.
inline void pad_last_block(std::uint8_t* block, std::size_t size) {
  // The SHA3 domain bits 01, then the first 1 of pad10*1 ...
  block[size] ^= 0x06;
  // ... and its last 1 at the end of the block.
  block[kRateBytes - 1] ^= 0x80;
}

class sha3_512 {
 public:
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // Pads, squeezes and returns the digest. The object is spent afterwards.
  digest512 finish();

  // finish() of four hashes, whose last permutations run side by side
  // (keccak_f1600_x4): digest k is what hashes[k].finish() would give. That
  // is the whole saving when every message is shorter than the rate;
  // longer ones are hashed correctly all the same, their full blocks
  // permuted one hash at a time as they came. All four are spent afterwards.
  static std::array<digest512, kX4Width> finish_x4(std::array<sha3_512, kX4Width>& hashes);

 private:
  void absorb_block();
  // finish() without its permutation: the state due for its last one.
  const keccak_lanes& pad();

  keccak_lanes state_{};
  // The block being filled, absorbed into the state when it is full: parts
  // of a few bytes each cost a copy, not a shift and XOR per byte.
  sha3_block block_;
  std::size_t position_ = 0;  // bytes of block_ filled
};

digest512 sha3_512_of(std::span<const std::uint8_t> bytes);

// A message given in parts, which go in back to back with nothing between
// them: only their concatenation counts.
using message_parts = std::span<const std::string_view>;

inline std::size_t message_size(message_parts parts) {
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  return size;
}

// The digest of a message shorter than the rate, as a number: one padded
// block written straight into the state, with none of sha3_512's buffering:
// all that a message of a few dozen bytes needs.
digest_limbs sha3_512_short_limbs(message_parts parts);

// Four of them, their permutations side by side.
std::array<digest_limbs, kX4Width> sha3_512_short_limbs_x4(
    const std::array<message_parts, kX4Width>& parts);

}  // namespace zavrik::crypto
