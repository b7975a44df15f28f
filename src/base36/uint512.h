// 512-bit values as 64-bit limbs: what base 36 reads a digest as.
#pragma once

#include <array>
#include <bit>
#include <cassert>
#include <cstddef>
#include <cstdint>

#include "base36/uint128.h"

namespace zavrik::base36 {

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

// (high * 2^64 + low) / divisor, for high < divisor so that the quotient
// fits in 64 bits. On x86-64 that is one divq; the general 128-bit division
// is a library call that first tests for cases this never meets.
inline std::uint64_t divide_wide(std::uint64_t high, std::uint64_t low, std::uint64_t divisor,
                                 std::uint64_t& remainder) {
  assert(high < divisor);
#if defined(__x86_64__)
  std::uint64_t quotient;
  asm("divq %[divisor]"
      : "=a"(quotient), "=d"(remainder)
      : [divisor] "rm"(divisor), "a"(low), "d"(high)
      : "cc");
  return quotient;
#else
  const uint128 dividend = (uint128{high} << 64) | low;
  remainder = static_cast<std::uint64_t>(dividend % divisor);
  return static_cast<std::uint64_t>(dividend / divisor);
#endif
}

// Divides the lowest `count` limbs in place by divisor and returns the
// remainder.
std::uint64_t divide_in_place(std::uint64_t* limbs, std::size_t count, std::uint64_t divisor);

}  // namespace zavrik::base36
