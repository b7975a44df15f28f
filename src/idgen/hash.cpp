#include "idgen/hash.h"

#include "base36/base36.h"
#include "crypto/keccak.h"
#include "crypto/sha3.h"

namespace zavrik::idgen {
namespace {

using crypto::kHashWays;

// The digest as the number base 36 reads, straight from its lanes: lane i
// holds digest bytes 8i..8i+7 little-endian, and those bytes read big-endian
// are limb kLimbs - 1 - i.
[[gnu::always_inline]] inline base36::limbs512 limbs_of(const crypto::digest_lanes& lanes) {
  static_assert(crypto::kDigestLanes == base36::kLimbs);
  base36::limbs512 value;
#pragma GCC unroll 8
  for (std::size_t lane = 0; lane < base36::kLimbs; ++lane) {
    value[base36::kLimbs - 1 - lane] = __builtin_bswap64(lanes[lane]);
  }
  return value;
}

crypto::digest512 digest_of_long(crypto::message_parts parts) {
  crypto::sha3_512 sha3;
  for (const std::string_view part : parts) sha3.update(part);
  return sha3.finish();
}

bool short_message(crypto::message_parts parts) {
  return crypto::message_size(parts) < crypto::kRateBytes;
}

}  // namespace

std::size_t hash_into(crypto::message_parts parts, std::size_t max_digits, char* out) {
  if (!short_message(parts)) {
    return base36::digest_to_base_36(digest_of_long(parts), max_digits, out);
  }
  return base36::digest_limbs_to_base_36(limbs_of(crypto::sha3_512_short_lanes(parts)), max_digits,
                                         out);
}

std::array<std::size_t, kHashWays> hash_x4_into(const hash_x4_parts& parts, std::size_t max_digits,
                                                const std::array<char*, kHashWays>& out) {
  std::array<std::size_t, kHashWays> sizes;
  bool all_short = true;
  for (std::size_t way = 0; way < kHashWays; ++way) {
    all_short = all_short && short_message(parts[way]);
  }
  if (!all_short) {
    // Longer messages (a len in the hundreds): their full blocks are
    // permuted one hash at a time anyway, and only the last permutations
    // would run side by side.
    std::array<crypto::sha3_512, kHashWays> sha3;
    for (std::size_t way = 0; way < kHashWays; ++way) {
      for (const std::string_view part : parts[way]) sha3[way].update(part);
    }
    const std::array<crypto::digest512, kHashWays> digests = crypto::sha3_512::finish_x4(sha3);
    for (std::size_t way = 0; way < kHashWays; ++way) {
      sizes[way] = base36::digest_to_base_36(digests[way], max_digits, out[way]);
    }
    return sizes;
  }
  const std::array<crypto::digest_lanes, kHashWays> digests =
      crypto::sha3_512_short_lanes_x4(parts);
  static_assert(kHashWays == 4);
  std::array<base36::limbs512, kHashWays> values;
  for (std::size_t way = 0; way < kHashWays; ++way) values[way] = limbs_of(digests[way]);
  return base36::digest_limbs_to_base_36_x4(values, max_digits, out);
}

}  // namespace zavrik::idgen
