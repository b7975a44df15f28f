// The digest text: SHA3-512 of the concatenated parts, in base 36, cut to a
// number of leading digits.
#pragma once

#include <array>
#include <cstddef>

#include "crypto/keccak.h"
#include "crypto/sha3.h"

namespace zavrik::idgen {

// Width hashes at once, each as one would make it alone, their last
// permutations side by side where Width is crypto::kX4Width. Writes the leading
// min(max_digits, all) digits of each digest text to its out (room for
// min(max_digits, kMaxDigestDigits)); returns how many each has.
template <std::size_t Width>
std::array<std::size_t, Width> hash_into(const std::array<crypto::message_parts, Width>& parts,
                                         std::size_t max_digits,
                                         const std::array<char*, Width>& out);

}  // namespace zavrik::idgen
