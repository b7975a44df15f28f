#include "idgen/hash.h"

#include <algorithm>

#include "idgen/base36.h"
#include "idgen/keccak.h"
#include "idgen/sha3.h"

namespace zavrik::idgen {

std::size_t hash_into(std::span<const std::string_view> parts, std::uint16_t length, char* out) {
  // The parts go in back to back, with no lengths or separators: only the
  // concatenation counts, however it is split.
  sha3_512 sha3;
  for (const std::string_view part : parts) sha3.update(part);
  return digest_to_base_36(sha3.finish(), std::min<std::size_t>(length, kMaxDigestDigits), out);
}

std::string hash(std::span<const std::string_view> parts, std::uint16_t length) {
  char text[kMaxDigestDigits];
  return std::string(text, hash_into(parts, length, text));
}

std::array<std::size_t, kHashWays> hash_x4_into(const hash_x4_parts& parts, std::uint16_t length,
                                                const std::array<char*, kHashWays>& out) {
  // Each hash absorbs its own parts (any full block is permuted there, on
  // its own); the final permutations, all four due at once, run together.
  std::array<sha3_512, kHashWays> sha3;
  keccak_lanes_x4 states;
  for (std::size_t way = 0; way < kHashWays; ++way) {
    for (const std::string_view part : parts[way]) sha3[way].update(part);
    const keccak_lanes& padded = sha3[way].pad();
    for (std::size_t lane = 0; lane < kKeccakLanes; ++lane) {
      states[kHashWays * lane + way] = padded[lane];
    }
  }
  keccak_f1600_x4(states);

  std::array<std::size_t, kHashWays> sizes;
  for (std::size_t way = 0; way < kHashWays; ++way) {
    keccak_lanes permuted;
    for (std::size_t lane = 0; lane < kKeccakLanes; ++lane) {
      permuted[lane] = states[kHashWays * lane + way];
    }
    sizes[way] = digest_to_base_36(sha3_512::squeeze(permuted),
                                   std::min<std::size_t>(length, kMaxDigestDigits), out[way]);
  }
  return sizes;
}

std::array<std::string, kHashWays> hash_x4(const hash_x4_parts& parts, std::uint16_t length) {
  std::array<std::array<char, kMaxDigestDigits>, kHashWays> texts;
  std::array<char*, kHashWays> out;
  for (std::size_t way = 0; way < kHashWays; ++way) out[way] = texts[way].data();
  const std::array<std::size_t, kHashWays> sizes = hash_x4_into(parts, length, out);
  std::array<std::string, kHashWays> result;
  for (std::size_t way = 0; way < kHashWays; ++way) result[way].assign(out[way], sizes[way]);
  return result;
}

}  // namespace zavrik::idgen
