// Base-36 text: "0"-"9" then "a"-"z", most significant digit first, no
// leading zero; zero is "0".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "idgen/sha3.h"
#include "idgen/uint512.h"

namespace zavrik::idgen {

// 36^99 < 2^512 < 36^100, so a digest has at most 100 base-36 digits.
inline constexpr std::size_t kMaxDigestDigits = kPowersOf36In512Bits;
static_assert(kDigestBytes == 8 * kLimbs);
inline constexpr std::size_t kMaxUint64Digits = 13;
inline constexpr std::size_t kMaxUint128Digits = 25;

inline constexpr char kBase36Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

std::string to_base_36(uint128 value);

// The two digits of every value below 36^2, so that digits go out in pairs
// and the chain of divisions is half as long.
inline constexpr std::array<char, 2 * 36 * 36> kBase36DigitPairs = [] {
  std::array<char, 2 * 36 * 36> pairs{};
  for (std::size_t value = 0; value < 36 * 36; ++value) {
    pairs[2 * value] = kBase36Digits[value / 36];
    pairs[2 * value + 1] = kBase36Digits[value % 36];
  }
  return pairs;
}();

// Writes the last `count` (at most six) base-36 digits of value, zeros in
// front included, ending just before `end`.
inline void write_low_digits(std::uint32_t value, std::size_t count, char* end) {
  for (; count >= 2; count -= 2) {
    end -= 2;
    std::memcpy(end, &kBase36DigitPairs[2 * (value % (36 * 36))], 2);
    value /= 36 * 36;
  }
  if (count == 1) end[-1] = kBase36Digits[value % 36];
}

// The same for up to twelve digits. 36^6 is below 2^32, so each half is
// done in 32-bit arithmetic, and the halves do not depend on each other.
inline void write_low_digits(std::uint64_t value, std::size_t count, char* end) {
  constexpr auto kHalf = static_cast<std::uint32_t>(kPowersOf36[kChunkDigits / 2][0]);
  if (count > 6) {
    write_low_digits(static_cast<std::uint32_t>(value % kHalf), 6, end);
    value /= kHalf;
    end -= 6;
    count -= 6;
  }
  write_low_digits(static_cast<std::uint32_t>(value % kHalf), count, end);
}

// Writes the text of value to out (room for kMaxUint128Digits) and returns
// its length.
std::size_t to_base_36(uint128 value, char* out);

// Writes the leading min(max_digits, all) digits of the digest, read as a
// big-endian 512-bit integer, to out and returns how many were written.
// out needs room for min(max_digits, kMaxDigestDigits) characters.
std::size_t digest_to_base_36(const digest512& value, std::size_t max_digits, char* out);

}  // namespace zavrik::idgen
