// The digest text: SHA3-512 of the concatenated parts, in base 36, cut to a
// number of leading digits.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "crypto/keccak.h"
#include "crypto/sha3.h"

namespace zavrik::idgen {

// Writes the leading min(max_digits, all) digits of the digest text to out
// (room for min(max_digits, kMaxDigestDigits)); returns how many it wrote.
std::size_t hash_into(crypto::message_parts parts, std::size_t max_digits, char* out);

// Four hashes at once, as four calls of hash_into would make them, their
// last permutations side by side.
using hash_x4_parts = std::array<crypto::message_parts, crypto::kHashWays>;

std::array<std::size_t, crypto::kHashWays> hash_x4_into(
    const hash_x4_parts& parts, std::size_t max_digits,
    const std::array<char*, crypto::kHashWays>& out);

}  // namespace zavrik::idgen
