// Base-36 text: "0"-"9" then "a"-"z", most significant digit first, no
// leading zero; zero is "0".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "base36/powers_of_36.h"
#include "base36/uint128.h"
#include "base36/uint512.h"

namespace zavrik::base36 {

// 36^99 < 2^512 < 36^100, so a digest has at most 100 base-36 digits.
inline constexpr std::size_t kMaxDigestDigits = kPowersOf36In512Bits;
// The bytes of a 512-bit value.
inline constexpr std::size_t kValueBytes = 8 * kLimbs;
inline constexpr std::size_t kMaxUint64Digits = 13;
inline constexpr std::size_t kMaxUint128Digits = 25;

inline constexpr char kBase36Digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// The two digits of every value below 36^2, so that digits go out in pairs.
inline constexpr std::array<char, 2 * 36 * 36> kBase36DigitPairs = [] {
  std::array<char, 2 * 36 * 36> pairs{};
  for (std::size_t value = 0; value < 36 * 36; ++value) {
    pairs[2 * value] = kBase36Digits[value / 36];
    pairs[2 * value + 1] = kBase36Digits[value % 36];
  }
  return pairs;
}();

// ceil(2^126 / 36^12), below 2^64 since 36^12 > 2^62.
inline constexpr std::uint64_t kChunkFractionReciprocal =
    static_cast<std::uint64_t>((uint128{1} << 126) / kChunk) + 1;
static_assert((uint128{1} << 126) % kChunk != 0);

// Writes exactly `count` (at most twelve) digits of value, which is below
// 36^count, zeros in front included, to out.
//
// The digits are read off the top of a 64-bit fraction f close to
// x = value / 36^count: f * 36^2 has the next pair in its high word and the
// rest of the fraction in its low word, one multiplication a pair with no
// division and no chain of quotients. value * 36^(12 - count), below 36^12,
// has the same leading digits followed by zeros, so one reciprocal serves
// every count. With y that scaled value,
//   f = floor(y * R / 2^62) + 1,  R = kChunkFractionReciprocal,
// exceeds x * 2^64 = y * 2^64 / 36^12 by eps with 0 < eps < 1 + 36^12 / 2^62
// < 2.03 (R exceeds 2^126 / 36^12 by less than one), and f < 2^64 since
// y <= 36^12 - 1 puts x * 2^64 at least 3.8 below it. After k digits the
// fraction is the exact r / 36^(12 - k), r the rest of y, plus
// eps * 36^k / 2^64; r / 36^(12 - k) is at most 1 - 36^(k - 12), so the
// integer part taken is exact while eps < 2^64 / 36^12 (3.88), for every k.
inline void write_digits(std::uint64_t value, std::size_t count, char* out) {
  const std::uint64_t scaled = value * kPowersOf36[kChunkDigits - count][0];
  auto fraction =
      static_cast<std::uint64_t>((uint128{scaled} * kChunkFractionReciprocal) >> 62) + 1;
  if (count % 2 != 0) {
    const uint128 step = uint128{fraction} * 36;
    *out++ = kBase36Digits[static_cast<std::size_t>(step >> 64)];
    fraction = static_cast<std::uint64_t>(step);
  }
  // Unrolled, the pairs of a twelve-digit chunk are six multiplications and
  // stores with no loop around them.
#pragma GCC unroll 6
  for (std::size_t pair = 0; pair < count / 2; ++pair) {
    const uint128 step = uint128{fraction} * (36 * 36);
    std::memcpy(out, &kBase36DigitPairs[2 * static_cast<std::size_t>(step >> 64)], 2);
    out += 2;
    fraction = static_cast<std::uint64_t>(step);
  }
}

// write_digits for Width values at once, each to its own out: the same
// steps with the lanes in between, so that their chains of multiplications,
// each waiting on the one before, overlap instead of running one after
// another.
template <std::size_t Width>
[[gnu::always_inline]] inline void write_digits_in_lanes(
    const std::array<std::uint64_t, Width>& values, std::size_t count,
    const std::array<char*, Width>& out) {
  std::array<std::uint64_t, Width> fractions;
  std::array<char*, Width> at = out;
  for (std::size_t lane = 0; lane < Width; ++lane) {
    const std::uint64_t scaled = values[lane] * kPowersOf36[kChunkDigits - count][0];
    fractions[lane] =
        static_cast<std::uint64_t>((uint128{scaled} * kChunkFractionReciprocal) >> 62) + 1;
  }
  if (count % 2 != 0) {
    for (std::size_t lane = 0; lane < Width; ++lane) {
      const uint128 step = uint128{fractions[lane]} * 36;
      *at[lane]++ = kBase36Digits[static_cast<std::size_t>(step >> 64)];
      fractions[lane] = static_cast<std::uint64_t>(step);
    }
  }
  for (std::size_t pair = 0; pair < count / 2; ++pair) {
    for (std::size_t lane = 0; lane < Width; ++lane) {
      const uint128 step = uint128{fractions[lane]} * (36 * 36);
      std::memcpy(at[lane], &kBase36DigitPairs[2 * static_cast<std::size_t>(step >> 64)], 2);
      at[lane] += 2;
      fractions[lane] = static_cast<std::uint64_t>(step);
    }
  }
}

// Writes the text of value to out (room for kMaxUint128Digits) and returns
// its length.
std::size_t to_base_36(uint128 value, char* out);

// Turns the text of a value, `size` digits at text, into the text of the
// value plus one, in place, and returns its size: one more digit when every
// digit was "z", for which text needs room. A counter's next text costs a
// digit or two this way, not the whole number written out again.
inline std::size_t increment_base_36(char* text, std::size_t size) {
  for (std::size_t at = size; at-- > 0;) {
    const char digit = text[at];
    if (digit != 'z') {
      text[at] = digit == '9' ? 'a' : static_cast<char>(digit + 1);
      return size;
    }
    text[at] = '0';
  }
  std::memmove(text + 1, text, size);
  text[0] = '1';
  return size + 1;
}

// Writes the leading min(max_digits, all) digits of a 512-bit value given
// as bytes, most significant first (a digest), to out and returns how many
// were written. out needs room for min(max_digits, kMaxDigestDigits)
// characters.
std::size_t digest_to_base_36(std::span<const std::uint8_t, kValueBytes> bytes,
                              std::size_t max_digits, char* out);

// The same for Width values already read as numbers (limb 0 is the lowest,
// made of the digest's last eight bytes), each to its own out, side by side;
// returns their sizes. A hash that holds its digests as state lanes goes
// straight to the numbers, with no bytes in between. Width is 1 or 4.
template <std::size_t Width>
std::array<std::size_t, Width> digest_limbs_to_base_36(const std::array<limbs512, Width>& values,
                                                       std::size_t max_digits,
                                                       const std::array<char*, Width>& out);

}  // namespace zavrik::base36
