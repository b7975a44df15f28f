#include "base36/base36.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace zavrik::base36 {
namespace {

// The number of digits of 2^bits - 1, the largest value of each bit length.
// A value of that bit length has this many digits or one fewer, since the
// smallest such value is more than half the largest.
inline constexpr std::array<std::uint8_t, 8 * kValueBytes + 1> kDigitsOfBitLength = [] {
  std::array<std::uint8_t, 8 * kValueBytes + 1> digits{};
  // The smallest d with 36^d >= 2^bits, which holds once 36^d needs more
  // than `bits` bits. 2^512 - 1 needs all 100. It only grows with bits, so
  // one walk up both finds them all (a few hundred steps, well inside what
  // any compiler evaluates as a constant).
  std::size_t d = 1;
  for (std::size_t bits = 0; bits < digits.size(); ++bits) {
    while (d < kMaxDigestDigits && bit_length(kPowersOf36[d]) <= bits) ++d;
    digits[bits] = static_cast<std::uint8_t>(d);
  }
  return digits;
}();

// Below 2^64 the same, in one word.
std::size_t digit_count(std::uint64_t value) {
  std::size_t digits = kDigitsOfBitLength[static_cast<std::size_t>(std::bit_width(value))];
  if (digits > 1 && value < kPowersOf36[digits - 1][0]) --digits;
  return digits;
}

// Inlined: it runs for every digest, once per lane, and a call with its
// saved registers was a good part of its cost.
[[gnu::always_inline]] inline std::size_t digit_count(const limbs512& value) {
  std::size_t digits = kDigitsOfBitLength[bit_length(value)];
  if (digits > 1 && less(value, kPowersOf36[digits - 1])) --digits;
  return digits;
}

// The fast path. An identifier of the usual length keeps 23 leading digits
// of a value that has about a hundred. Up to 24 digits the quotient that holds
// them fits in two limbs (divide_by_power_of_36_to_two_limbs).
inline constexpr std::size_t kTwoLimbDigits = 2 * kChunkDigits;

// Writes exactly `count` digits of value (below 36^count) to out.
void write_fixed(limbs512 value, std::size_t count, char* out) {
  std::size_t limbs = limb_count(value);
  char* end = out + count;
  while (count > kChunkDigits) {
    end -= kChunkDigits;
    write_digits(divide_in_place(value.data(), limbs, kChunk), kChunkDigits, end);
    count -= kChunkDigits;
    while (limbs > 0 && value[limbs - 1] == 0) --limbs;
  }
  write_digits(value[0], count, out);
}

// Writes exactly `count` digits of value (below 36^count, count at most 24)
// to out, in two chunks above twelve digits.
void write_two_limbs(uint128 value, std::size_t count, char* out) {
  assert(count <= kTwoLimbDigits);
  if (count <= kChunkDigits) {
    write_digits(static_cast<std::uint64_t>(value), count, out);
    return;
  }
  std::uint64_t low;
  const std::uint64_t high = divide_by_chunk(value, low);
  write_digits(high, count - kChunkDigits, out);
  write_digits(low, kChunkDigits, out + count - kChunkDigits);
}

// The digest's first byte is the most significant, so its last eight bytes
// make the lowest limb.
limbs512 load_big_endian(std::span<const std::uint8_t, kValueBytes> bytes) {
  limbs512 value{};
  for (std::size_t at = 0; at < kValueBytes; ++at) {
    std::uint64_t& limb = value[kLimbs - 1 - at / 8];
    limb = limb << 8 | bytes[at];
  }
  return value;
}

}  // namespace

std::size_t to_base_36(uint128 value, char* out) {
  // Timestamps and counters have at most twelve digits: one word, with no
  // wide division.
  if (value < kChunk) {
    const auto word = static_cast<std::uint64_t>(value);
    const std::size_t length = digit_count(word);
    write_digits(word, length, out);
    return length;
  }
  // Right to left into a buffer, since the length is known only at the end.
  char buffer[kMaxUint128Digits];
  char* const end = buffer + kMaxUint128Digits;
  char* begin = end;
  std::uint64_t limbs[2] = {static_cast<std::uint64_t>(value),
                            static_cast<std::uint64_t>(value >> 64)};
  while (limbs[1] != 0 || limbs[0] >= kChunk) {
    begin -= kChunkDigits;
    write_digits(divide_in_place(limbs, 2, kChunk), kChunkDigits, begin);
  }
  for (std::uint64_t rest = limbs[0]; rest != 0; rest /= 36) *--begin = kBase36Digits[rest % 36];
  const auto length = static_cast<std::size_t>(end - begin);
  std::memcpy(out, begin, length);
  return length;
}

namespace {

// Any number of digits of one value, from the whole value or a quotient.
std::size_t value_to_base_36(const limbs512& value, std::size_t max_digits, char* out) {
  if (max_digits == 0) return 0;
  const std::size_t digits = digit_count(value);
  const std::size_t wanted = std::min(max_digits, digits);
  // The leading `wanted` digits of value are the digits of one quotient.
  if (wanted <= kTwoLimbDigits) {
    const uint128 leading = wanted == digits
                                ? uint128{value[1]} << 64 | value[0]
                                : divide_by_power_of_36_to_two_limbs(value, digits - wanted);
    write_two_limbs(leading, wanted, out);
    return wanted;
  }
  const limbs512 leading = wanted == digits ? value : divide_by_power_of_36(value, digits - wanted);
  write_fixed(leading, wanted, out);
  return wanted;
}

}  // namespace

std::size_t digest_to_base_36(std::span<const std::uint8_t, kValueBytes> bytes,
                              std::size_t max_digits, char* out) {
  return value_to_base_36(load_big_endian(bytes), max_digits, out);
}

template <std::size_t Width>
std::array<std::size_t, Width> digest_limbs_to_base_36(const std::array<limbs512, Width>& values,
                                                       std::size_t max_digits,
                                                       const std::array<char*, Width>& out) {
  std::array<std::size_t, Width> sizes;
  // The usual case, 13 to 24 digits kept (an identifier of 14 to 25
  // characters): every digest has far more digits than that (one below 36^24
  // has odds of about 2^-388), so every lane keeps max_digits, from a
  // quotient of two limbs, and the lanes' digits are written side by side.
  std::array<std::size_t, Width> digits;
  bool side_by_side = max_digits > kChunkDigits && max_digits <= kTwoLimbDigits;
  for (std::size_t lane = 0; lane < Width && side_by_side; ++lane) {
    digits[lane] = digit_count(values[lane]);
    side_by_side = digits[lane] > max_digits;
  }
  if (!side_by_side) {
    for (std::size_t lane = 0; lane < Width; ++lane) {
      sizes[lane] = value_to_base_36(values[lane], max_digits, out[lane]);
    }
    return sizes;
  }
  std::array<std::uint64_t, Width> high;
  std::array<std::uint64_t, Width> low;
  std::array<char*, Width> low_out;
  for (std::size_t lane = 0; lane < Width; ++lane) {
    const uint128 leading =
        divide_by_power_of_36_to_two_limbs(values[lane], digits[lane] - max_digits);
    high[lane] = divide_by_chunk(leading, low[lane]);
    low_out[lane] = out[lane] + max_digits - kChunkDigits;
    sizes[lane] = max_digits;
  }
  write_digits_in_lanes(high, max_digits - kChunkDigits, out);
  write_digits_in_lanes(low, kChunkDigits, low_out);
  return sizes;
}

template std::array<std::size_t, 1> digest_limbs_to_base_36<1>(const std::array<limbs512, 1>&,
                                                               std::size_t,
                                                               const std::array<char*, 1>&);
template std::array<std::size_t, 4> digest_limbs_to_base_36<4>(const std::array<limbs512, 4>&,
                                                               std::size_t,
                                                               const std::array<char*, 4>&);

}  // namespace zavrik::base36
