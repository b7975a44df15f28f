// The digest text: SHA3-512 of the concatenated parts, in base 36, cut to a
// length.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "idgen/sizes.h"

namespace zavrik::idgen {

std::string hash(std::span<const std::string_view> parts, std::uint16_t length);

// As hash, writing to out (room for min(length, kMaxDigestDigits)); returns
// the number of characters written.
std::size_t hash_into(std::span<const std::string_view> parts, std::uint16_t length, char* out);

// Four hashes at once: text k is what hash(parts[k], length) gives. The
// last permutation of all four runs side by side, which with AVX2 costs
// little more than one. That is the whole saving when every part list is
// shorter than a block (under 72 bytes in all, as an identifier's parts
// are); longer lists are hashed correctly all the same.
using hash_x4_parts = std::array<std::span<const std::string_view>, kHashWays>;

std::array<std::string, kHashWays> hash_x4(const hash_x4_parts& parts, std::uint16_t length);

// As hash_x4, writing text k to out[k] (room for min(length,
// kMaxDigestDigits) each); returns the number of characters of each.
std::array<std::size_t, kHashWays> hash_x4_into(const hash_x4_parts& parts, std::uint16_t length,
                                                const std::array<char*, kHashWays>& out);

}  // namespace zavrik::idgen
