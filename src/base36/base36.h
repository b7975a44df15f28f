// Base-36 text: "0"-"9" then "a"-"z", most significant digit first, no
// leading zero; zero is "0".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "base36/powers_of_36.h"
#include "base36/uint128.h"
#include "base36/uint512.h"
#include "crypto/sha3.h"

namespace zavrik::base36 {

// 36^99 < 2^512 < 36^100, so a digest has at most 100 base-36 digits.
inline constexpr std::size_t kMaxDigestDigits = kPowersOf36In512Bits;
static_assert(crypto::kDigestBytes == 8 * kLimbs);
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

// write_digits for four values at once, each to its own out: the same steps
// with the four in between, so that their chains of multiplications, each
// waiting on the one before, overlap instead of running one after another.
[[gnu::always_inline]] inline void write_digits_x4(const std::array<std::uint64_t, 4>& values,
                                                   std::size_t count,
                                                   const std::array<char*, 4>& out) {
  std::array<std::uint64_t, 4> fractions;
  std::array<char*, 4> at = out;
  for (std::size_t way = 0; way < 4; ++way) {
    const std::uint64_t scaled = values[way] * kPowersOf36[kChunkDigits - count][0];
    fractions[way] =
        static_cast<std::uint64_t>((uint128{scaled} * kChunkFractionReciprocal) >> 62) + 1;
  }
  if (count % 2 != 0) {
    for (std::size_t way = 0; way < 4; ++way) {
      const uint128 step = uint128{fractions[way]} * 36;
      *at[way]++ = kBase36Digits[static_cast<std::size_t>(step >> 64)];
      fractions[way] = static_cast<std::uint64_t>(step);
    }
  }
#pragma GCC unroll 6
  for (std::size_t pair = 0; pair < count / 2; ++pair) {
    for (std::size_t way = 0; way < 4; ++way) {
      const uint128 step = uint128{fractions[way]} * (36 * 36);
      std::memcpy(at[way], &kBase36DigitPairs[2 * static_cast<std::size_t>(step >> 64)], 2);
      at[way] += 2;
      fractions[way] = static_cast<std::uint64_t>(step);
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

// Writes the leading min(max_digits, all) digits of the digest, read as a
// big-endian 512-bit integer, to out and returns how many were written.
// out needs room for min(max_digits, kMaxDigestDigits) characters.
std::size_t digest_to_base_36(const crypto::digest512& value, std::size_t max_digits, char* out);

// The same for a digest already read as a number: limb 0 is the lowest, made
// of the digest's last eight bytes. A hash that holds its digest as state
// lanes goes straight to the number, with no bytes in between.
std::size_t digest_limbs_to_base_36(const limbs512& value, std::size_t max_digits, char* out);

// The same for four digests, each to its own out, side by side; returns the
// four sizes. Each text is the one digest_limbs_to_base_36 writes.
std::array<std::size_t, 4> digest_limbs_to_base_36_x4(const std::array<limbs512, 4>& values,
                                                      std::size_t max_digits,
                                                      const std::array<char*, 4>& out);

}  // namespace zavrik::base36
