#include "idgen/base36.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "idgen/bytes.h"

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

// The fast path. An identifier of the usual length keeps 23 leading digits
// of a value that has about a hundred. Up to 24 digits the quotient that holds
// them is below 36^24 < 2^125, fits in two limbs, and can be found with a few
// multiplications instead of a long division, whose hardware divisions make
// up most of its time.
inline constexpr std::size_t kTwoLimbDigits = 2 * kChunkDigits;
static_assert(uint128{kChunk} * kChunk < uint128{1} << 125);  // 36^24 < 2^125

// Three limbs, the least significant first.
using limbs192 = std::array<std::uint64_t, 3>;

// value / 36^e is estimated as window * reciprocal / 2^192, with
//   window = floor(value / 2^shift), reciprocal = floor(2^(shift + 192) / 36^e)
// and shift = max(0, bit_length(36^e) - 34). For a quotient below 36^24 both
// fit in three limbs, and since each is less than one below its exact value
// (the window is exact when shift is 0), the estimate falls short of
// value / 36^e by less than
//   value / 2^(shift + 192) + 2^shift / 36^e < 2^-33 + 2^-33.
// Its integer part is therefore the quotient, unless its fraction is within
// 2^-32 of one: for a digest about once in four billion times, for a value at
// or just below a multiple of the power every time. Then the quotient is the
// integer part or one more, and an exact product decides.
inline constexpr std::size_t kEstimateGuardBits = 32;

struct power_reciprocal {
  limbs192 reciprocal;
  std::size_t shift;
  // 36^e = 2^(2e) * 9^e ends in 2e zero bits, so its lowest limbs are zero
  // and drop out of the exact product.
  std::size_t lowest_limb;
  std::size_t limbs;
};

inline constexpr std::array<power_reciprocal, kMaxDigestDigits> kReciprocalsOf36 = [] {
  std::array<power_reciprocal, kMaxDigestDigits> reciprocals{};
  // floor(2^704 / 36^e) for e = 0, 1, 2 ... by one short division by 36 at
  // a time, since floor(floor(x / a) / b) = floor(x / (a b)); each reciprocal
  // is then that shifted down. 704 is past every shift + 192.
  constexpr std::size_t kNumeratorBits = 704;
  std::array<std::uint64_t, kNumeratorBits / 64 + 1> scaled{};
  scaled.back() = 1;
  // 36^0 divides nothing: the whole value is its own quotient.
  for (std::size_t e = 1; e < kMaxDigestDigits; ++e) {
    std::uint64_t remainder = 0;
    for (std::size_t limb = scaled.size(); limb-- > 0;) {
      const uint128 dividend = uint128{remainder} << 64 | scaled[limb];
      scaled[limb] = static_cast<std::uint64_t>(dividend / 36);
      remainder = static_cast<std::uint64_t>(dividend % 36);
    }
    const limbs512& power = kPowersOf36[e];
    const std::size_t bits = bit_length(power);
    power_reciprocal& entry = reciprocals[e];
    entry.shift = bits > kEstimateGuardBits + 2 ? bits - kEstimateGuardBits - 2 : 0;
    entry.limbs = limb_count(power);
    while (power[entry.lowest_limb] == 0) ++entry.lowest_limb;
    const std::size_t down = kNumeratorBits - (entry.shift + 192);
    for (std::size_t limb = 0; limb < entry.reciprocal.size(); ++limb) {
      const std::size_t at = limb + down / 64;
      const std::size_t offset = down % 64;
      entry.reciprocal[limb] = scaled[at] >> offset;
      if (offset != 0 && at + 1 < scaled.size())
        entry.reciprocal[limb] |= scaled[at + 1] << (64 - offset);
    }
  }
  return reciprocals;
}();

// floor(value / 2^shift), which the caller knows to be below 2^192.
// (x << 1) << (63 - offset) is x << (64 - offset) without the undefined
// shift by 64.
limbs192 bits_from(const limbs512& value, std::size_t shift) {
  const auto limb_at = [&value](std::size_t limb) {
    return limb < kLimbs ? value[limb] : std::uint64_t{0};
  };
  const std::size_t first = shift / 64;
  const std::size_t offset = shift % 64;
  limbs192 window;
  for (std::size_t i = 0; i < window.size(); ++i)
    window[i] = limb_at(first + i) >> offset | (limb_at(first + i + 1) << 1) << (63 - offset);
  return window;
}

// The whole product of two three-limb numbers.
std::array<std::uint64_t, 6> multiply(const limbs192& a, const limbs192& b) {
  std::array<std::uint64_t, 6> product{};
  for (std::size_t i = 0; i < a.size(); ++i) {
    std::uint64_t carry = 0;
    for (std::size_t j = 0; j < b.size(); ++j) {
      const uint128 sum = uint128{a[i]} * b[j] + product[i + j] + carry;
      product[i + j] = static_cast<std::uint64_t>(sum);
      carry = static_cast<std::uint64_t>(sum >> 64);
    }
    product[i + b.size()] = carry;
  }
  return product;
}

// value / 36^exponent when that is estimate or estimate + 1: the estimate is
// one short when value - estimate * 36^e, below 2 * 36^e, is still at least
// 36^e. Below lowest_limb the power and so the product are zero, and the
// remainder there is value's own, which cannot decide the comparison; the
// work starts at lowest_limb. The product never exceeds value, so it is
// computed modulo 2^512.
uint128 quotient_from_estimate(const limbs512& value, std::size_t exponent, uint128 estimate) {
  const power_reciprocal& divisor = kReciprocalsOf36[exponent];
  const limbs512& power = kPowersOf36[exponent];
  const std::uint64_t factor[2] = {static_cast<std::uint64_t>(estimate),
                                   static_cast<std::uint64_t>(estimate >> 64)};
  limbs512 product{};
  for (std::size_t j = 0; j < 2; ++j) {
    std::uint64_t carry = 0;
    for (std::size_t i = divisor.lowest_limb; i < divisor.limbs && i + j < kLimbs; ++i) {
      const uint128 sum = uint128{factor[j]} * power[i] + product[i + j] + carry;
      product[i + j] = static_cast<std::uint64_t>(sum);
      carry = static_cast<std::uint64_t>(sum >> 64);
    }
    if (divisor.limbs + j < kLimbs) product[divisor.limbs + j] = carry;
  }
  limbs512 remainder{};
  std::uint64_t borrow = 0;
  for (std::size_t limb = divisor.lowest_limb; limb < kLimbs; ++limb) {
    const std::uint64_t before = value[limb];
    remainder[limb] = before - product[limb] - borrow;
    borrow = static_cast<std::uint64_t>(before < product[limb] || before - product[limb] < borrow);
  }
  return less(remainder, power) ? estimate : estimate + 1;
}

// value / 36^exponent, for a quotient below 36^24.
uint128 divide_to_two_limbs(const limbs512& value, std::size_t exponent) {
  const power_reciprocal& divisor = kReciprocalsOf36[exponent];
  const std::array<std::uint64_t, 6> product =
      multiply(bits_from(value, divisor.shift), divisor.reciprocal);
  const uint128 estimate = uint128{product[4]} << 64 | product[3];
  // The fraction's top limb below 2^64 - 2^32: the fraction is below 1 - 2^-32.
  constexpr std::uint64_t kNearlyOne = ~std::uint64_t{0} << kEstimateGuardBits;
  if (product[2] < kNearlyOne) return estimate;
  return quotient_from_estimate(value, exponent, estimate);
}

// Writes exactly `count` digits of value (below 36^count) to out.
void write_fixed(limbs512 value, std::size_t count, char* out) {
  std::size_t limbs = limb_count(value);
  char* end = out + count;
  while (count > kChunkDigits) {
    write_low_digits(divide_in_place(value.data(), limbs, kChunk), kChunkDigits, end);
    end -= kChunkDigits;
    count -= kChunkDigits;
    while (limbs > 0 && value[limbs - 1] == 0) --limbs;
  }
  write_low_digits(value[0], count, end);
}

// Writes exactly `count` digits of value (below 36^count, count at most 24)
// to out. Above twelve digits the value is cut at 36^12 by a reciprocal:
// floor(2^126 / 36^12) fits in 64 bits, and (value >> 61) times it, over
// 2^65, is more than value / 36^12 - 36^24 / 2^126 - 2^61 / 36^12, which
// is more than value / 36^12 - 0.76, so that quotient is right or one short.
void write_two_limbs(uint128 value, std::size_t count, char* out) {
  assert(count <= kTwoLimbDigits);
  if (count <= kChunkDigits) {
    write_low_digits(static_cast<std::uint64_t>(value), count, out + count);
    return;
  }
  constexpr std::uint64_t kChunkReciprocal =
      static_cast<std::uint64_t>((uint128{1} << 126) / kChunk);
  std::uint64_t high = static_cast<std::uint64_t>(
      (uint128{static_cast<std::uint64_t>(value >> 61)} * kChunkReciprocal) >> 65);
  // Below 2 * 36^12, which fits in 64 bits, so the low limbs suffice.
  std::uint64_t low = static_cast<std::uint64_t>(value) - high * kChunk;
  if (low >= kChunk) {
    low -= kChunk;
    ++high;
  }
  write_low_digits(high, count - kChunkDigits, out + count - kChunkDigits);
  write_low_digits(low, kChunkDigits, out + count);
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
  // Timestamps and counters have at most twelve digits: one word, written
  // two digits at a time, with no wide division.
  if (value < kChunk) {
    const auto word = static_cast<std::uint64_t>(value);
    std::size_t length = 2;
    for (std::uint64_t power = 36 * 36; length < kChunkDigits && word >= power; power *= 36)
      ++length;
    write_low_digits(word, length, out + length);
    return length;
  }
  // Right to left into a buffer, since the length is known only at the end.
  char buffer[kMaxUint128Digits];
  char* const end = buffer + kMaxUint128Digits;
  char* begin = end;
  std::uint64_t limbs[2] = {static_cast<std::uint64_t>(value),
                            static_cast<std::uint64_t>(value >> 64)};
  while (limbs[1] != 0 || limbs[0] >= kChunk) {
    write_low_digits(divide_in_place(limbs, 2, kChunk), kChunkDigits, begin);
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
  if (wanted <= kTwoLimbDigits) {
    const uint128 leading = wanted == digits ? uint128{value[1]} << 64 | value[0]
                                             : divide_to_two_limbs(value, digits - wanted);
    write_two_limbs(leading, wanted, out);
    return wanted;
  }
  const limbs512 leading = wanted == digits ? value : divide_by_power_of_36(value, digits - wanted);
  write_fixed(leading, wanted, out);
  return wanted;
}

}  // namespace zavrik::idgen
