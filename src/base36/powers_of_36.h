// The powers of 36 that fit in 512 bits, and division by them: the leading
// digits of a value are the digits of its quotient by a power of 36.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "base36/uint128.h"
#include "base36/uint512.h"

namespace zavrik::base36 {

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

}  // namespace zavrik::base36
