#include "idgen/hash.h"

#include <type_traits>

#include "base36/base36.h"
#include "crypto/keccak.h"
#include "crypto/sha3.h"

namespace zavrik::idgen {
namespace {

static_assert(crypto::kDigestBytes == base36::kValueBytes);

// The digest as a number is what base 36 reads, limb for limb.
static_assert(std::is_same_v<crypto::digest_limbs, base36::limbs512>);

bool short_message(crypto::message_parts parts) {
  // An identifier's four texts, summed with no loop.
  if (parts.size() == 4) {
    return parts[0].size() + parts[1].size() + parts[2].size() + parts[3].size() <
           crypto::kRateBytes;
  }
  return crypto::message_size(parts) < crypto::kRateBytes;
}

// Messages of a block or more (a len in the hundreds): their full blocks
// are permuted one hash at a time anyway, and only the last permutations
// run side by side.
template <std::size_t Width>
std::array<crypto::digest512, Width> digests_of_long(
    const std::array<crypto::message_parts, Width>& parts) {
  std::array<crypto::sha3_512, Width> sha3;
  for (std::size_t lane = 0; lane < Width; ++lane) {
    for (const std::string_view part : parts[lane]) sha3[lane].update(part);
  }
  if constexpr (Width == crypto::kX4Width) {
    return crypto::sha3_512::finish_x4(sha3);
  } else {
    static_assert(Width == 1);
    return {sha3[0].finish()};
  }
}

// The kernels' floor: one state or four side by side.
template <std::size_t Width>
std::array<crypto::digest_limbs, Width> digests_of_short(
    const std::array<crypto::message_parts, Width>& parts) {
  if constexpr (Width == crypto::kX4Width) {
    return crypto::sha3_512_short_limbs_x4(parts);
  } else {
    static_assert(Width == 1);
    return {crypto::sha3_512_short_limbs(parts[0])};
  }
}

}  // namespace

template <std::size_t Width>
std::array<std::size_t, Width> hash_into(const std::array<crypto::message_parts, Width>& parts,
                                         std::size_t max_digits,
                                         const std::array<char*, Width>& out) {
  bool all_short = true;
  for (std::size_t lane = 0; lane < Width; ++lane) {
    all_short = all_short && short_message(parts[lane]);
  }
  if (!all_short) {
    const std::array<crypto::digest512, Width> digests = digests_of_long(parts);
    std::array<std::size_t, Width> sizes;
    for (std::size_t lane = 0; lane < Width; ++lane) {
      sizes[lane] = base36::digest_to_base_36(digests[lane], max_digits, out[lane]);
    }
    return sizes;
  }
  return base36::digest_limbs_to_base_36<Width>(digests_of_short(parts), max_digits, out);
}

template std::array<std::size_t, 1> hash_into<1>(const std::array<crypto::message_parts, 1>&,
                                                 std::size_t, const std::array<char*, 1>&);
template std::array<std::size_t, crypto::kX4Width> hash_into<crypto::kX4Width>(
    const std::array<crypto::message_parts, crypto::kX4Width>&, std::size_t,
    const std::array<char*, crypto::kX4Width>&);

}  // namespace zavrik::idgen
