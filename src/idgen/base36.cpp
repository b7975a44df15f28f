#include "idgen/base36.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

namespace zavrik::idgen {
namespace {

// A 512-bit value as 64-bit limbs, the least significant limb first.
inline constexpr std::size_t kLimbs = kDigestBytes / 8;
using limbs512 = std::array<std::uint64_t, kLimbs>;

// 36^12 is the largest power of 36 below 2^64, so digits are made twelve at
// a time from one limb, and only the division into such chunks needs wide
// arithmetic.
inline constexpr std::size_t kChunkDigits = 12;
inline constexpr std::uint64_t kChunk = [] {
  std::uint64_t power = 1;
  for (std::size_t i = 0; i < kChunkDigits; ++i) power *= 36;
  return power;
}();
static_assert(uint128{kChunk} * 36 > ~std::uint64_t{0});

// 36^0 to 36^99: every power that fits in 512 bits (36^100 does not).
inline constexpr std::array<limbs512, kMaxDigestDigits> kPowersOf36 = [] {
  std::array<limbs512, kMaxDigestDigits> powers{};
  powers[0][0] = 1;
  for (std::size_t k = 1; k < kMaxDigestDigits; ++k) {
    std::uint64_t carry = 0;
    for (std::size_t limb = 0; limb < kLimbs; ++limb) {
      const uint128 product = uint128{powers[k - 1][limb]} * 36 + carry;
      powers[k][limb] = static_cast<std::uint64_t>(product);
      carry = static_cast<std::uint64_t>(product >> 64);
    }
  }
  return powers;
}();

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

// The number of digits of 2^bits - 1, the largest value of each bit length.
// A value of that bit length has this many digits or one fewer, since the
// smallest such value is more than half the largest.
inline constexpr std::array<std::uint8_t, 8 * kDigestBytes + 1> kDigitsOfBitLength = [] {
  std::array<std::uint8_t, 8 * kDigestBytes + 1> digits{};
  for (std::size_t bits = 0; bits < digits.size(); ++bits) {
    // The smallest d with 36^d >= 2^bits, which holds once 36^d needs more
    // than `bits` bits. 2^512 - 1 needs all 100.
    std::size_t d = 1;
    while (d < kMaxDigestDigits && bit_length(kPowersOf36[d]) <= bits) ++d;
    digits[bits] = static_cast<std::uint8_t>(d);
  }
  return digits;
}();

std::size_t digit_count(const limbs512& value) {
  std::size_t digits = kDigitsOfBitLength[bit_length(value)];
  if (digits > 1 && less(value, kPowersOf36[digits - 1])) --digits;
  return digits;
}

// The powers shifted left until their top bit is set, as long division
// wants its divisor, with how far each was shifted and how many limbs it
// fills.
struct normalized_power {
  limbs512 limbs;
  std::size_t count;
  int shift;
};

inline constexpr std::array<normalized_power, kMaxDigestDigits> kNormalizedPowersOf36 = [] {
  std::array<normalized_power, kMaxDigestDigits> normalized{};
  for (std::size_t k = 0; k < kMaxDigestDigits; ++k) {
    const limbs512& power = kPowersOf36[k];
    normalized_power& entry = normalized[k];
    entry.count = limb_count(power);
    entry.shift = std::countl_zero(power[entry.count - 1]);
    for (std::size_t i = 0; i < entry.count; ++i) {
      entry.limbs[i] = power[i] << entry.shift;
      if (i > 0 && entry.shift > 0) entry.limbs[i] |= power[i - 1] >> (64 - entry.shift);
    }
  }
  return normalized;
}();

// (high * 2^64 + low) / divisor, for high < divisor so that the quotient
// fits in 64 bits. On x86-64 that is one divq; the general 128-bit division
// is a library call that first tests for cases this never meets.
std::uint64_t divide_wide(std::uint64_t high, std::uint64_t low, std::uint64_t divisor,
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

// Divides the lowest `count` limbs in place and returns the remainder. The
// top limb needs only a 64-bit division, which for a constant divisor the
// compiler does by multiplication.
std::uint64_t divide_in_place(std::uint64_t* limbs, std::size_t count, std::uint64_t divisor) {
  if (count == 0) return 0;
  std::uint64_t remainder = limbs[count - 1] % divisor;
  limbs[count - 1] /= divisor;
  for (std::size_t limb = count - 1; limb-- > 0;)
    limbs[limb] = divide_wide(remainder, limbs[limb], divisor, remainder);
  return remainder;
}

// value / 36^exponent, by Knuth's Algorithm D (TAOCP vol. 2, 4.3.1) with
// 64-bit limbs. The quotient wanted is short (a couple of limbs for an
// identifier), so the loop runs only a few times.
limbs512 divide_by_power_of_36(const limbs512& value, std::size_t exponent) {
  const normalized_power& divisor = kNormalizedPowersOf36[exponent];
  const std::size_t n = divisor.count;
  const std::size_t m = limb_count(value);
  limbs512 quotient{};
  if (m < n) return quotient;
  if (n == 1) {
    quotient = value;
    divide_in_place(quotient.data(), m, kPowersOf36[exponent][0]);
    return quotient;
  }

  // Shift the dividend as far as the divisor was shifted, so that the
  // quotient limb guessed from the top limbs is at most two too large.
  // (x >> 1) >> (63 - shift) is x >> (64 - shift) without the undefined
  // shift by 64.
  const int shift = divisor.shift;
  const auto carry_in = [shift](std::uint64_t lower) { return (lower >> 1) >> (63 - shift); };
  std::array<std::uint64_t, kLimbs + 1> u{};
  u[m] = carry_in(value[m - 1]);
  for (std::size_t i = m - 1; i > 0; --i) u[i] = (value[i] << shift) | carry_in(value[i - 1]);
  u[0] = value[0] << shift;

  const auto& v = divisor.limbs;
  const std::uint64_t v_top = v[n - 1];
  const std::uint64_t v_next = v[n - 2];
  for (std::size_t j = m - n + 1; j-- > 0;) {
    // Guess the quotient limb from the top two limbs, then correct the
    // guess with the next limb, which leaves it at most one too large. The
    // top limb never exceeds v_top; when equal, the guess starts at the
    // largest limb.
    std::uint64_t quotient_limb;
    uint128 rest;
    if (u[j + n] < v_top) {
      std::uint64_t remainder;
      quotient_limb = divide_wide(u[j + n], u[j + n - 1], v_top, remainder);
      rest = remainder;
    } else {
      quotient_limb = ~std::uint64_t{0};
      rest = uint128{u[j + n - 1]} + v_top;
    }
    while ((rest >> 64) == 0 && uint128{quotient_limb} * v_next > ((rest << 64) | u[j + n - 2])) {
      --quotient_limb;
      rest += v_top;
    }

    // Subtract quotient_limb * v from the window of u.
    std::uint64_t carry = 0;
    std::uint64_t borrow = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const uint128 product = uint128{quotient_limb} * v[i] + carry;
      carry = static_cast<std::uint64_t>(product >> 64);
      const auto low = static_cast<std::uint64_t>(product);
      const std::uint64_t before = u[i + j];
      u[i + j] = before - low - borrow;
      borrow = static_cast<std::uint64_t>(before < low || before - low < borrow);
    }
    const std::uint64_t before = u[j + n];
    u[j + n] = before - carry - borrow;
    borrow = static_cast<std::uint64_t>(before < carry || before - carry < borrow);

    // Rarely the guess was still one too large: add v back once.
    if (borrow != 0) {
      --quotient_limb;
      std::uint64_t add_carry = 0;
      for (std::size_t i = 0; i < n; ++i) {
        const uint128 sum = uint128{u[i + j]} + v[i] + add_carry;
        u[i + j] = static_cast<std::uint64_t>(sum);
        add_carry = static_cast<std::uint64_t>(sum >> 64);
      }
      u[j + n] += add_carry;
    }
    quotient[j] = quotient_limb;
  }
  return quotient;
}

// The two digits of every value below 36^2, so that digits go out in pairs
// and the chain of divisions is half as long.
inline constexpr std::array<char, 2 * 36 * 36> kDigitPairs = [] {
  std::array<char, 2 * 36 * 36> pairs{};
  for (std::size_t value = 0; value < 36 * 36; ++value) {
    pairs[2 * value] = kBase36Digits[value / 36];
    pairs[2 * value + 1] = kBase36Digits[value % 36];
  }
  return pairs;
}();

// 36^6 is below 2^32: half a chunk is done in 32-bit arithmetic.
inline constexpr std::uint32_t kHalfChunk = 36u * 36 * 36 * 36 * 36 * 36;
static_assert(uint128{kHalfChunk} * kHalfChunk == kChunk);

// Writes exactly `count` digits of value (below 36^count, count at most
// six), zeros in front included, ending just before `end`.
void write_fixed_half(std::uint32_t value, std::size_t count, char* end) {
  for (; count >= 2; count -= 2) {
    end -= 2;
    std::memcpy(end, &kDigitPairs[2 * (value % (36 * 36))], 2);
    value /= 36 * 36;
  }
  if (count == 1) end[-1] = kBase36Digits[value];
}

// As write_fixed_half for up to twelve digits: the two halves do not depend
// on each other, so the processor works on both at once.
void write_fixed(std::uint64_t value, std::size_t count, char* end) {
  if (count > 6) {
    write_fixed_half(static_cast<std::uint32_t>(value % kHalfChunk), 6, end);
    value /= kHalfChunk;
    end -= 6;
    count -= 6;
  }
  write_fixed_half(static_cast<std::uint32_t>(value), count, end);
}

// Writes exactly `count` digits of value (below 36^count) to out.
void write_fixed(limbs512 value, std::size_t count, char* out) {
  std::size_t limbs = limb_count(value);
  char* end = out + count;
  while (count > kChunkDigits) {
    write_fixed(divide_in_place(value.data(), limbs, kChunk), kChunkDigits, end);
    end -= kChunkDigits;
    count -= kChunkDigits;
    while (limbs > 0 && value[limbs - 1] == 0) --limbs;
  }
  write_fixed(value[0], count, end);
}

// Written out in full, which compilers turn into one load and a byte swap.
std::uint64_t load64_be(const std::uint8_t* bytes) {
  return std::uint64_t{bytes[0]} << 56 | std::uint64_t{bytes[1]} << 48 |
         std::uint64_t{bytes[2]} << 40 | std::uint64_t{bytes[3]} << 32 |
         std::uint64_t{bytes[4]} << 24 | std::uint64_t{bytes[5]} << 16 |
         std::uint64_t{bytes[6]} << 8 | std::uint64_t{bytes[7]};
}

// The digest's first byte is the most significant, so its last eight bytes
// make the lowest limb.
limbs512 load_big_endian(const digest512& bytes) {
  limbs512 value;
  for (std::size_t limb = 0; limb < kLimbs; ++limb)
    value[limb] = load64_be(bytes.data() + 8 * (kLimbs - 1 - limb));
  return value;
}

}  // namespace

std::size_t to_base_36(uint128 value, char* out) {
  if (value < 36) {
    out[0] = kBase36Digits[static_cast<std::size_t>(value)];
    return 1;
  }
  // Right to left into a buffer, since the length is known only at the end.
  char buffer[kMaxUint128Digits];
  char* const end = buffer + kMaxUint128Digits;
  char* begin = end;
  std::uint64_t limbs[2] = {static_cast<std::uint64_t>(value),
                            static_cast<std::uint64_t>(value >> 64)};
  while (limbs[1] != 0 || limbs[0] >= kChunk) {
    write_fixed(divide_in_place(limbs, 2, kChunk), kChunkDigits, begin);
    begin -= kChunkDigits;
  }
  for (std::uint64_t rest = limbs[0]; rest != 0; rest /= 36) *--begin = kBase36Digits[rest % 36];
  const auto length = static_cast<std::size_t>(end - begin);
  std::memcpy(out, begin, length);
  return length;
}

std::string to_base_36(uint128 value) {
  char text[kMaxUint128Digits];
  return std::string(text, to_base_36(value, text));
}

std::size_t digest_to_base_36(const digest512& digest, std::size_t max_digits, char* out) {
  if (max_digits == 0) return 0;
  const limbs512 value = load_big_endian(digest);
  const std::size_t digits = digit_count(value);
  const std::size_t wanted = std::min(max_digits, digits);
  // The leading `wanted` digits of value are the digits of one quotient.
  const limbs512 leading = wanted == digits ? value : divide_by_power_of_36(value, digits - wanted);
  write_fixed(leading, wanted, out);
  return wanted;
}

}  // namespace zavrik::idgen
