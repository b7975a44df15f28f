// Unsigned integers wider than 64 bits: the compiler's 128-bit type, and
// 512-bit values as 64-bit limbs with the one division base 36 needs of
// them, by a power of 36.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>

namespace zavrik::idgen {

using uint128 = unsigned __int128;

// A 512-bit value, the least significant limb first.
inline constexpr std::size_t kLimbs = 8;
using limbs512 = std::array<std::uint64_t, kLimbs>;

constexpr std::size_t limb_count(const limbs512& value) {
  std::size_t count = kLimbs;
  while (count > 0 && value[count - 1] == 0) --count;
  return count;
}

constexpr std::size_t bit_length(const limbs512& value) {
  const std::size_t count = limb_count(value);
  if (count == 0) return 0;
  return 64 * count - static_cast<std::size_t>(std::countl_zero(value[count - 1]));
}

constexpr bool less(const limbs512& a, const limbs512& b) {
  for (std::size_t limb = kLimbs; limb-- > 0;) {
    if (a[limb] != b[limb]) return a[limb] < b[limb];
  }
  return false;
}

// 36^0 to 36^99: every power of 36 that fits in 512 bits (36^100 does not).
inline constexpr std::size_t kPowersOf36In512Bits = 100;
inline constexpr std::array<limbs512, kPowersOf36In512Bits> kPowersOf36 = [] {
  std::array<limbs512, kPowersOf36In512Bits> powers{};
  powers[0][0] = 1;
  for (std::size_t k = 1; k < kPowersOf36In512Bits; ++k) {
    std::uint64_t carry = 0;
    for (std::size_t limb = 0; limb < kLimbs; ++limb) {
      const uint128 product = uint128{powers[k - 1][limb]} * 36 + carry;
      powers[k][limb] = static_cast<std::uint64_t>(product);
      carry = static_cast<std::uint64_t>(product >> 64);
    }
  }
  return powers;
}();

// 36^12 is the largest power of 36 below 2^64, so base-36 digits are made
// twelve at a time from one limb, and only the division into such chunks
// needs wide arithmetic.
inline constexpr std::size_t kChunkDigits = 12;
inline constexpr std::uint64_t kChunk = kPowersOf36[kChunkDigits][0];
static_assert(kPowersOf36[kChunkDigits][1] == 0 && uint128{kChunk} * 36 > ~std::uint64_t{0});

// Divides the lowest `count` limbs in place by divisor and returns the
// remainder.
std::uint64_t divide_in_place(std::uint64_t* limbs, std::size_t count, std::uint64_t divisor);

// value / 36^exponent, for any exponent below kPowersOf36In512Bits.
limbs512 divide_by_power_of_36(const limbs512& value, std::size_t exponent);

// The same when the quotient is below 36^24 < 2^125, which fits in two
// limbs: a few multiplications instead of a long division, whose hardware
// divisions make up most of its time.
uint128 divide_by_power_of_36_to_two_limbs(const limbs512& value, std::size_t exponent);

// value / 36^12 and its remainder, for value below 36^24, by a reciprocal:
// floor(2^126 / 36^12) fits in 64 bits, and (value >> 61) times it, over
// 2^65, is more than value / 36^12 - 36^24 / 2^126 - 2^61 / 36^12, which
// is more than value / 36^12 - 0.76, so that quotient is right or one short.
inline std::uint64_t divide_by_chunk(uint128 value, std::uint64_t& remainder) {
  constexpr std::uint64_t kChunkReciprocal =
      static_cast<std::uint64_t>((uint128{1} << 126) / kChunk);
  std::uint64_t quotient = static_cast<std::uint64_t>(
      (uint128{static_cast<std::uint64_t>(value >> 61)} * kChunkReciprocal) >> 65);
  // Below 2 * 36^12, which fits in 64 bits, so the low limbs suffice.
  remainder = static_cast<std::uint64_t>(value) - quotient * kChunk;
  if (remainder >= kChunk) {
    remainder -= kChunk;
    ++quotient;
  }
  return quotient;
}

}  // namespace zavrik::idgen
