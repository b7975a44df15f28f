#include "base36/powers_of_36.h"

#include <cassert>
#include <cstring>

namespace zavrik::base36 {
namespace {

// The powers shifted left until their top bit is set, as long division
// wants its divisor, with how far each was shifted and how many limbs it
// fills.
struct normalized_power {
  limbs512 limbs;
  std::size_t count;
  int shift;
};

inline constexpr std::array<normalized_power, kPowersOf36In512Bits> kNormalizedPowersOf36 = [] {
  std::array<normalized_power, kPowersOf36In512Bits> normalized{};
  for (std::size_t k = 0; k < kPowersOf36In512Bits; ++k) {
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

}  // namespace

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

namespace {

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

inline constexpr std::array<power_reciprocal, kPowersOf36In512Bits> kReciprocalsOf36 = [] {
  std::array<power_reciprocal, kPowersOf36In512Bits> reciprocals{};
  // floor(2^704 / 36^e) for e = 0, 1, 2 ... by one short division by 36 at
  // a time, since floor(floor(x / a) / b) = floor(x / (a b)); each reciprocal
  // is then that shifted down. 704 is past every shift + 192.
  constexpr std::size_t kNumeratorBits = 704;
  std::array<std::uint64_t, kNumeratorBits / 64 + 1> scaled{};
  scaled.back() = 1;
  // 36^0 divides nothing: the whole value is its own quotient.
  for (std::size_t e = 1; e < kPowersOf36In512Bits; ++e) {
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

// floor(value / 2^shift), which the caller knows to be below 2^192. Limbs
// past the value's top read as zero, with no copy of the value.
// (x << 1) << (63 - offset) is x << (64 - offset) without the undefined
// shift by 64.
limbs192 bits_from(const limbs512& value, std::size_t shift) {
  const std::size_t first = shift / 64;
  const std::size_t offset = shift % 64;
  const auto limb = [&value](std::size_t i) { return i < kLimbs ? value[i] : 0; };
  const auto at = [&](std::size_t i) {
    return limb(first + i) >> offset | (limb(first + i + 1) << 1) << (63 - offset);
  };
  return {at(0), at(1), at(2)};
}

// Limbs 2 to 4 of the product of two three-limb numbers, as {limb 2, limbs 3
// and 4}, for a product below 2^320 (window times reciprocal is at most
// value / 36^e * 2^192 < 2^317), whose limb 5 is zero. Limb 0, the
// low halves of limb 1's two products and the carries out of them are left
// out: the result falls short of the exact product's limbs 2 to 4 by less than
// 3 units of limb 2 (each part left out is below 2^128), and never exceeds it.
struct high_product {
  std::uint64_t limb2;
  uint128 top;
};

high_product multiply_high(const limbs192& a, const limbs192& b) {
  const auto low = [](uint128 x) { return static_cast<std::uint64_t>(x); };
  const auto high = [](uint128 x) { return static_cast<std::uint64_t>(x >> 64); };
  // A row at a time, a[i] * b[j] landing at limb i + j. Each step adds at
  // most two limbs to a product of two, which stays below 2^128.
  uint128 step = uint128{a[0]} * b[2] + high(uint128{a[0]} * b[1]);
  std::uint64_t limb2 = low(step);
  std::uint64_t limb3 = high(step);
  step = uint128{a[1]} * b[1] + limb2 + high(uint128{a[1]} * b[0]);
  limb2 = low(step);
  step = uint128{a[1]} * b[2] + limb3 + high(step);
  limb3 = low(step);
  std::uint64_t limb4 = high(step);
  step = uint128{a[2]} * b[0] + limb2;
  limb2 = low(step);
  step = uint128{a[2]} * b[1] + limb3 + high(step);
  limb3 = low(step);
  limb4 += static_cast<std::uint64_t>(uint128{a[2]} * b[2]) + high(step);
  return {limb2, uint128{limb4} << 64 | limb3};
}

// value / 36^exponent when that is estimate or estimate + 1: the estimate is
// one short when value - estimate * 36^e, below 2 * 36^e, is still at least
// 36^e. Below lowest_limb the power and so the product are zero, and the
// remainder there is value's own, which cannot decide the comparison; the
// work starts at lowest_limb. The product never exceeds value, so it is
// computed modulo 2^512. Out of line: it is needed about once in four
// billion digests, and inlined it would cost the common case registers to
// save and restore on every call.
[[gnu::noinline]] uint128 quotient_from_estimate(const limbs512& value, std::size_t exponent,
                                                 uint128 estimate) {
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

}  // namespace

uint128 divide_by_power_of_36_to_two_limbs(const limbs512& value, std::size_t exponent) {
  const power_reciprocal& divisor = kReciprocalsOf36[exponent];
  const high_product product = multiply_high(bits_from(value, divisor.shift), divisor.reciprocal);
  // The product is short of the exact one by less than 3 * 2^-64 of a unit,
  // so the estimate from it falls short of value / 36^e by less than
  // 2^-32 + 3 * 2^-64. A fraction below 1 - 2^-31 leaves room for that.
  constexpr std::uint64_t kNearlyOne = ~std::uint64_t{0} << (kEstimateGuardBits + 1);
  if (product.limb2 < kNearlyOne) return product.top;
  return quotient_from_estimate(value, exponent, product.top);
}

}  // namespace zavrik::base36
