// The digest text: SHA3-512 of the concatenated parts, in base 36, cut to a
// number of leading digits.
#pragma once

#include <array>
#include <cstddef>
#include <span>
#include <string_view>

#include "idgen/keccak.h"

namespace zavrik::idgen {

// Writes the leading min(max_digits, all) digits of the digest text to out
// (room for min(max_digits, kMaxDigestDigits)); returns how many it wrote.
std::size_t hash_into(std::span<const std::string_view> parts, std::size_t max_digits, char* out);

// Four hashes at once, as four calls of hash_into would make them, their
// last permutations side by side (sha3_512::finish_x4).
using hash_x4_parts = std::array<std::span<const std::string_view>, kHashWays>;

std::array<std::size_t, kHashWays> hash_x4_into(const hash_x4_parts& parts, std::size_t max_digits,
                                                const std::array<char*, kHashWays>& out);

}  // namespace zavrik::idgen
