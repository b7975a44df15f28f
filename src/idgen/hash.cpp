#include "idgen/hash.h"

#include "idgen/base36.h"
#include "idgen/sha3.h"

namespace zavrik::idgen {

// The parts go in back to back, with no lengths or separators: only the
// concatenation counts, however it is split.

std::size_t hash_into(std::span<const std::string_view> parts, std::size_t max_digits, char* out) {
  sha3_512 sha3;
  for (const std::string_view part : parts) sha3.update(part);
  return digest_to_base_36(sha3.finish(), max_digits, out);
}

std::array<std::size_t, kHashWays> hash_x4_into(const hash_x4_parts& parts, std::size_t max_digits,
                                                const std::array<char*, kHashWays>& out) {
  std::array<sha3_512, kHashWays> sha3;
  for (std::size_t way = 0; way < kHashWays; ++way) {
    for (const std::string_view part : parts[way]) sha3[way].update(part);
  }
  const std::array<digest512, kHashWays> digests = sha3_512::finish_x4(sha3);
  std::array<std::size_t, kHashWays> sizes;
  for (std::size_t way = 0; way < kHashWays; ++way) {
    sizes[way] = digest_to_base_36(digests[way], max_digits, out[way]);
  }
  return sizes;
}

}  // namespace zavrik::idgen
