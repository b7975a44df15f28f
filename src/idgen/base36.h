// Base-36 text: "0"-"9" then "a"-"z", most significant digit first, no
// leading zero; zero is "0".
#pragma once

#include <cstddef>
#include <string>

#include "idgen/sizes.h"

namespace zavrik::idgen {

inline constexpr char kBase36Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

std::string to_base_36(uint128 value);

// Writes the text of value to out (room for kMaxUint128Digits) and returns
// its length.
std::size_t to_base_36(uint128 value, char* out);

// Writes the leading min(max_digits, all) digits of the digest, read as a
// big-endian 512-bit integer, to out and returns how many were written.
// out needs room for min(max_digits, kMaxDigestDigits) characters.
std::size_t digest_to_base_36(const digest512& value, std::size_t max_digits, char* out);

}  // namespace zavrik::idgen
