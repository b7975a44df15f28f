// Base-36 text, checked against OpenSSL's big integers: a value's digits are
// the remainders of repeated division by 36.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <algorithm>
#include <array>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "base36/base36.h"
#include "helpers/base36_text.h"

namespace zavrik::base36 {
namespace {

// A 512-bit value as bytes, most significant first, as a digest is read.
using digest512 = std::array<std::uint8_t, kValueBytes>;
constexpr std::size_t kDigestBytes = kValueBytes;

using big = std::unique_ptr<BIGNUM, decltype(&BN_free)>;

big new_big() { return big(BN_new(), &BN_free); }

big big_of(const digest512& bytes) {
  return big(BN_bin2bn(bytes.data(), kDigestBytes, nullptr), &BN_free);
}

digest512 bytes_of(const BIGNUM* value) {
  digest512 bytes{};
  EXPECT_EQ(BN_bn2binpad(value, bytes.data(), kDigestBytes), static_cast<int>(kDigestBytes));
  return bytes;
}

big power_of_36(int exponent) {
  big base = new_big();
  big power = new_big();
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), &BN_CTX_free);
  BN_set_word(base.get(), 36);
  BN_set_word(power.get(), static_cast<BN_ULONG>(exponent));
  EXPECT_EQ(BN_exp(power.get(), base.get(), power.get(), context.get()), 1);
  return power;
}

// The reference: every digit, by repeated division.
std::string reference_text(const BIGNUM* value) {
  big rest(BN_dup(value), &BN_free);
  std::string reversed;
  do {
    reversed += kBase36Digits[BN_div_word(rest.get(), 36)];
  } while (!BN_is_zero(rest.get()));
  return {reversed.rbegin(), reversed.rend()};
}

std::string reference_text(uint128 value) {
  big number = new_big();
  BN_set_word(number.get(), static_cast<BN_ULONG>(value >> 64));
  BN_lshift(number.get(), number.get(), 64);
  BN_add_word(number.get(), static_cast<BN_ULONG>(value));
  return reference_text(number.get());
}

constexpr uint128 kAllOnes128 = ~uint128{0};

struct small_value {
  uint128 value;
  const char* text;
};

class Base36SmallValues : public testing::TestWithParam<small_value> {};

TEST_P(Base36SmallValues, ToBase36WritesTheDigits) {
  EXPECT_EQ(base36_text(GetParam().value), GetParam().text);
  char out[kMaxUint128Digits];
  const std::size_t size = to_base_36(GetParam().value, out);
  EXPECT_EQ(std::string(out, size), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(
    Edges, Base36SmallValues,
    testing::Values(small_value{0, "0"}, small_value{35, "z"}, small_value{36, "10"},
                    small_value{1295, "zz"}, small_value{1296, "100"},
                    // Either side of twelve digits, where the digits come out of one 64-bit limb.
                    small_value{4738381338321616895u, "zzzzzzzzzzzz"},
                    small_value{4738381338321616896u, "1000000000000"},
                    small_value{std::numeric_limits<std::uint64_t>::max(), "3w5e11264sgsf"},
                    small_value{uint128{1} << 64, "3w5e11264sgsg"},
                    small_value{kAllOnes128, "f5lxx1zz5pnorynqglhzmsp33"}),
    [](const testing::TestParamInfo<small_value>& info) {
      return "text_" + std::string(info.param.text);
    });

TEST(Base36, ToBase36AgreesWithBigIntegersAtEveryWidth) {
  std::mt19937_64 rng(36);
  for (int round = 0; round < 5000; ++round) {
    const uint128 wide = (uint128{rng()} << 64) | rng();
    const uint128 value = wide >> (rng() % 128);
    ASSERT_EQ(base36_text(value), reference_text(value));
  }
}

// The text grows by a digit at each power of 36.
TEST(Base36, ToBase36EitherSideOfEveryPowerOf36) {
  uint128 power = 36;
  for (std::size_t digits = 2; digits <= kMaxUint128Digits; ++digits, power *= 36) {
    ASSERT_EQ(base36_text(power - 1), std::string(digits - 1, 'z'));
    ASSERT_EQ(base36_text(power), std::string(1, '1').append(digits - 1, '0'));
  }
}

// Exactly `count` digits, zeros in front, by repeated division.
std::string reference_digits(std::uint64_t value, std::size_t count) {
  std::string text(count, '0');
  for (std::size_t at = count; at-- > 0; value /= 36) text[at] = kBase36Digits[value % 36];
  return text;
}

std::string written_digits(std::uint64_t value, std::size_t count) {
  std::string text(count, '#');
  write_digits(value, count, text.data());
  return text;
}

// The digits are read off a fraction, so the values where rounding could
// carry into the wrong digit are those next to a multiple of a power of 36;
// below 36^4 every value is tried.
// A counter's text moved on in place is the text of the next value: through
// every carry, at every width a 64-bit counter reaches, and into a new digit.
TEST(Base36, IncrementGivesTheTextOfTheNextValue) {
  std::vector<std::uint64_t> values;
  for (std::uint64_t value = 0; value < 50'000; ++value) values.push_back(value);
  for (std::size_t digits = 1; digits < kMaxUint64Digits; ++digits) {
    const std::uint64_t power = kPowersOf36[digits][0];
    for (std::uint64_t step = 0; step < 40; ++step) {
      values.push_back(power - 1 - step);
      values.push_back(power + step);
      values.push_back(power / 36 * 35 + 36 * step - 1);  // "z..." and below it
    }
  }
  std::mt19937_64 rng(36);
  for (int round = 0; round < 20'000; ++round) values.push_back(rng() >> (rng() % 64));
  values.push_back(~std::uint64_t{0} - 1);
  for (const std::uint64_t value : values) {
    char text[kMaxUint64Digits + 1];
    const std::size_t size = to_base_36(value, text);
    const std::size_t next = increment_base_36(text, size);
    ASSERT_EQ(std::string(text, next), base36_text(uint128{value} + 1)) << value;
  }
}

TEST(Base36, WriteDigitsEveryValueOfUpToFourDigits) {
  for (std::size_t count = 0; count <= 4; ++count) {
    const std::uint64_t end = kPowersOf36[count][0];
    for (std::uint64_t value = 0; value < end; ++value)
      ASSERT_EQ(written_digits(value, count), reference_digits(value, count)) << value;
  }
}

TEST(Base36, WriteDigitsBesideMultiplesOfPowersOf36) {
  std::mt19937_64 rng(1296);
  for (std::size_t count = 5; count <= kChunkDigits; ++count) {
    SCOPED_TRACE(count);
    const std::uint64_t end = kPowersOf36[count][0];
    std::vector<std::uint64_t> values = {0, 1, end - 1, end - 2, end / 2};
    for (std::size_t k = 0; k < count; ++k) {
      const std::uint64_t power = kPowersOf36[k][0];
      for (int round = 0; round < 200; ++round) {
        const std::uint64_t multiple = (1 + rng() % (end / power - 1)) * power;
        values.insert(values.end(), {multiple - 1, multiple, multiple + 1});
      }
      values.push_back(end - power);
    }
    for (int round = 0; round < 20000; ++round) values.push_back(rng() % end);
    for (const std::uint64_t value : values)
      ASSERT_EQ(written_digits(value, count), reference_digits(value, count)) << value;
  }
}

// digest_to_base_36 must give the first max_digits characters of the whole
// text, for every max_digits, and write nothing past them.
void expect_leading_digits(const digest512& digest) {
  const std::string whole = reference_text(big_of(digest).get());
  constexpr char kUntouched = '#';
  for (std::size_t max_digits = 0; max_digits <= kMaxDigestDigits + 1; ++max_digits) {
    std::vector<char> out(std::min(max_digits, kMaxDigestDigits) + 8, kUntouched);
    const std::size_t size = digest_to_base_36(digest, max_digits, out.data());
    ASSERT_EQ(std::string(out.data(), size), whole.substr(0, max_digits))
        << "max_digits " << max_digits;
    ASSERT_TRUE(std::all_of(out.begin() + static_cast<std::ptrdiff_t>(size), out.end(),
                            [](char c) { return c == kUntouched; }))
        << "wrote past " << size << " characters, max_digits " << max_digits;
  }
  char out[kMaxDigestDigits];
  ASSERT_EQ(
      std::string(out, digest_to_base_36(digest, std::numeric_limits<std::size_t>::max(), out)),
      whole);
}

TEST(Base36, DigestOfZeroOneAndAllOnes) {
  digest512 value{};
  expect_leading_digits(value);
  value.back() = 1;
  expect_leading_digits(value);
  value.fill(0xff);
  expect_leading_digits(value);
  char out[kMaxDigestDigits];
  EXPECT_EQ(digest_to_base_36(value, kMaxDigestDigits, out), kMaxDigestDigits);
}

// Either side of every power of 36 the digit count changes, and the
// division that keeps the leading digits must not round across it.
TEST(Base36, DigestEitherSideOfEveryPowerOf36) {
  for (int exponent = 1; exponent < static_cast<int>(kMaxDigestDigits); ++exponent) {
    SCOPED_TRACE(exponent);
    const big power = power_of_36(exponent);
    expect_leading_digits(bytes_of(power.get()));
    big below(BN_dup(power.get()), &BN_free);
    BN_sub_word(below.get(), 1);
    expect_leading_digits(bytes_of(below.get()));
    BN_add_word(power.get(), 1);
    expect_leading_digits(bytes_of(power.get()));
  }
}

// q * 36^k - 1 ends in k digits z. Cutting those off asks for the quotient
// q - 1 while the leading limbs suggest q, the rare case where a long
// division has to take back a quotient limb it has already subtracted.
// q * 36^k itself is the opposite case for a quotient estimated from below:
// the estimate falls just short of q and has to be raised.
TEST(Base36, DigestAtAndJustBelowAMultipleOfAPowerOf36) {
  std::mt19937_64 rng(99);
  std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)> context(BN_CTX_new(), &BN_CTX_free);
  for (int round = 0; round < 300; ++round) {
    const int exponent = 1 + static_cast<int>(rng() % 98);
    const big power = power_of_36(exponent);
    const int room = 512 - BN_num_bits(power.get());
    big multiple = new_big();
    ASSERT_EQ(
        BN_rand(multiple.get(), 1 + static_cast<int>(rng() % static_cast<std::uint64_t>(room)),
                BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY),
        1);
    BN_add_word(multiple.get(), 1);
    ASSERT_EQ(BN_mul(multiple.get(), multiple.get(), power.get(), context.get()), 1);
    ASSERT_LE(BN_num_bits(multiple.get()), 512);
    big below(BN_dup(multiple.get()), &BN_free);
    BN_sub_word(below.get(), 1);
    for (const BIGNUM* value : {multiple.get(), below.get()}) {
      SCOPED_TRACE(reference_text(value));
      expect_leading_digits(bytes_of(value));
    }
  }
}

TEST(Base36, RandomDigestsOfEveryBitLength) {
  std::mt19937_64 rng(512);
  for (int round = 0; round < 1500; ++round) {
    digest512 digest;
    for (auto& byte : digest) byte = static_cast<std::uint8_t>(rng());
    // Two in three are whole digests, the rest have their top bits cleared.
    if (round % 3 == 0) {
      const std::size_t zero_bits = rng() % 512;
      for (std::size_t bit = 0; bit < zero_bits; ++bit)
        digest[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
    }
    expect_leading_digits(digest);
  }
}

limbs512 limbs_from(const digest512& digest) {
  limbs512 value;
  for (std::size_t limb = 0; limb < kLimbs; ++limb) {
    value[limb] = 0;
    for (std::size_t byte = 0; byte < 8; ++byte)
      value[limb] = value[limb] << 8 | digest[8 * (kLimbs - 1 - limb) + byte];
  }
  return value;
}

// Four digests side by side give each the text it has alone, for every
// max_digits: the usual case, where all four keep max_digits, and the sets
// where one of them has too few digits for that and all go one by one.
TEST(Base36, FourDigestsSideBySideGiveEachItsOwnText) {
  std::mt19937_64 rng(4);
  const auto random_digest = [&rng](std::size_t zero_bits) {
    digest512 digest;
    for (auto& byte : digest) byte = static_cast<std::uint8_t>(rng());
    for (std::size_t bit = 0; bit < zero_bits; ++bit)
      digest[bit / 8] &= static_cast<std::uint8_t>(~(0x80u >> (bit % 8)));
    return digest;
  };
  std::vector<std::array<digest512, 4>> sets;
  for (int round = 0; round < 40; ++round) {
    sets.push_back({random_digest(0), random_digest(0), random_digest(0), random_digest(0)});
  }
  for (const int exponent : {12, 23, 24, 25, 60, 98}) {
    big below(BN_dup(power_of_36(exponent).get()), &BN_free);
    BN_sub_word(below.get(), 1);
    for (std::size_t simd_lane = 0; simd_lane < 4; ++simd_lane) {
      std::array<digest512, 4> set = {random_digest(0), random_digest(3), random_digest(0),
                                      random_digest(7)};
      set[simd_lane] = bytes_of(below.get());
      sets.push_back(set);
    }
  }
  sets.push_back({random_digest(500), random_digest(440), random_digest(0), random_digest(388)});
  constexpr char kUntouched = '#';
  for (const std::array<digest512, 4>& set : sets) {
    std::array<limbs512, 4> values;
    std::array<std::string, 4> whole;
    for (std::size_t simd_lane = 0; simd_lane < 4; ++simd_lane) {
      values[simd_lane] = limbs_from(set[simd_lane]);
      whole[simd_lane] = reference_text(big_of(set[simd_lane]).get());
    }
    for (std::size_t max_digits = 0; max_digits <= kMaxDigestDigits + 1; ++max_digits) {
      std::array<std::vector<char>, 4> texts;
      std::array<char*, 4> out;
      for (std::size_t simd_lane = 0; simd_lane < 4; ++simd_lane) {
        texts[simd_lane].assign(std::min(max_digits, kMaxDigestDigits) + 8, kUntouched);
        out[simd_lane] = texts[simd_lane].data();
      }
      const std::array<std::size_t, 4> sizes = digest_limbs_to_base_36<4>(values, max_digits, out);
      for (std::size_t simd_lane = 0; simd_lane < 4; ++simd_lane) {
        ASSERT_EQ(std::string(out[simd_lane], sizes[simd_lane]),
                  whole[simd_lane].substr(0, max_digits))
            << "state " << simd_lane << ", max_digits " << max_digits;
        std::array<char, kMaxDigestDigits> alone;
        const std::size_t size =
            digest_limbs_to_base_36<1>({values[simd_lane]}, max_digits, {alone.data()})[0];
        ASSERT_EQ(std::string(alone.data(), size), whole[simd_lane].substr(0, max_digits))
            << "one lane, max_digits " << max_digits;
        ASSERT_TRUE(
            std::all_of(texts[simd_lane].begin() + static_cast<std::ptrdiff_t>(sizes[simd_lane]),
                        texts[simd_lane].end(), [](char c) { return c == kUntouched; }))
            << "state " << simd_lane << " wrote past " << sizes[simd_lane] << ", max_digits "
            << max_digits;
      }
    }
  }
}

}  // namespace
}  // namespace zavrik::base36
