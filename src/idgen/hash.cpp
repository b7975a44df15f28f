#include "idgen/hash.h"

#include <cstring>

#include "idgen/base36.h"
#include "idgen/bytes.h"
#include "idgen/keccak.h"
#include "idgen/sha3.h"

namespace zavrik::idgen {
namespace {

// The parts go in back to back, with no lengths or separators: only the
// concatenation counts, however it is split.

std::size_t total_size(std::span<const std::string_view> parts) {
  std::size_t size = 0;
  for (const std::string_view part : parts) size += part.size();
  return size;
}

// A message shorter than the rate is one padded block: it is written
// straight into the state's rate lanes (the rest of the state is zero),
// with none of sha3_512's buffering, which is what an identifier's message
// of about 70 bytes needs. `lane_at(i)` is where rate lane i goes.
template <class LaneAt>
[[gnu::always_inline]] inline void write_one_block(std::span<const std::string_view> parts,
                                                   LaneAt lane_at) {
  std::array<std::uint8_t, kRateBytes> block{};
  std::size_t at = 0;
  for (const std::string_view part : parts) {
    std::memcpy(block.data() + at, part.data(), part.size());
    at += part.size();
  }
  // The SHA3 domain bits 01, the first 1 of pad10*1, and its last 1 at the
  // end of the block.
  block[at] ^= 0x06;
  block[kRateBytes - 1] ^= 0x80;
  // Unrolled, the lanes go out as nine loads and stores with no loop.
#pragma GCC unroll 9
  for (std::size_t lane = 0; lane < kRateBytes / 8; ++lane) {
    lane_at(lane) = load64_le(block.data() + 8 * lane);
  }
}

// The digest as the number base 36 reads, straight from the lanes: lane i
// holds digest bytes 8i..8i+7 little-endian, and those bytes read
// big-endian are limb kLimbs - 1 - i.
template <class LaneAt>
[[gnu::always_inline]] inline limbs512 squeeze_limbs(LaneAt lane_at) {
  static_assert(kDigestBytes == 8 * kLimbs);
  limbs512 value;
#pragma GCC unroll 8
  for (std::size_t lane = 0; lane < kLimbs; ++lane) {
    value[kLimbs - 1 - lane] = __builtin_bswap64(lane_at(lane));
  }
  return value;
}

digest512 digest_of_long(std::span<const std::string_view> parts) {
  sha3_512 sha3;
  for (const std::string_view part : parts) sha3.update(part);
  return sha3.finish();
}

}  // namespace

std::size_t hash_into(std::span<const std::string_view> parts, std::size_t max_digits, char* out) {
  if (total_size(parts) >= kRateBytes) {
    return digest_to_base_36(digest_of_long(parts), max_digits, out);
  }
  keccak_lanes state{};
  write_one_block(parts, [&state](std::size_t lane) -> std::uint64_t& { return state[lane]; });
  keccak_f1600(state);
  return digest_limbs_to_base_36(squeeze_limbs([&state](std::size_t lane) { return state[lane]; }),
                                 max_digits, out);
}

std::array<std::size_t, kHashWays> hash_x4_into(const hash_x4_parts& parts, std::size_t max_digits,
                                                const std::array<char*, kHashWays>& out) {
  std::array<std::size_t, kHashWays> sizes;
  bool all_short = true;
  for (std::size_t way = 0; way < kHashWays; ++way) {
    all_short = all_short && total_size(parts[way]) < kRateBytes;
  }
  if (!all_short) {
    // Longer messages (a len in the hundreds): their full blocks are
    // permuted one hash at a time anyway, and only the last permutations
    // would run side by side.
    std::array<sha3_512, kHashWays> sha3;
    for (std::size_t way = 0; way < kHashWays; ++way) {
      for (const std::string_view part : parts[way]) sha3[way].update(part);
    }
    const std::array<digest512, kHashWays> digests = sha3_512::finish_x4(sha3);
    for (std::size_t way = 0; way < kHashWays; ++way) {
      sizes[way] = digest_to_base_36(digests[way], max_digits, out[way]);
    }
    return sizes;
  }
  // Each message goes straight into its place among the interleaved states.
  keccak_lanes_x4 states{};
  for (std::size_t way = 0; way < kHashWays; ++way) {
    write_one_block(parts[way], [&states, way](std::size_t lane) -> std::uint64_t& {
      return states[x4_index(lane, way)];
    });
  }
  keccak_f1600_x4(states);
  for (std::size_t way = 0; way < kHashWays; ++way) {
    const limbs512 digest =
        squeeze_limbs([&states, way](std::size_t lane) { return states[x4_index(lane, way)]; });
    sizes[way] = digest_limbs_to_base_36(digest, max_digits, out[way]);
  }
  return sizes;
}

}  // namespace zavrik::idgen
