// Division by powers of 36 against OpenSSL's exact division.
#include <gtest/gtest.h>
#include <openssl/bn.h>

#include <array>
#include <memory>
#include <string>

#include "base36/powers_of_36.h"
#include "crypto/bytes.h"

namespace zavrik::base36 {
namespace {

using big = std::unique_ptr<BIGNUM, decltype(&BN_free)>;
using context = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;

big new_big() { return big(BN_new(), &BN_free); }

big big_of_word(BN_ULONG word) {
  big value = new_big();
  BN_set_word(value.get(), word);
  return value;
}

big pow_of(BN_ULONG base, int exponent, BN_CTX* ctx) {
  big power = new_big();
  EXPECT_EQ(BN_exp(power.get(), big_of_word(base).get(),
                   big_of_word(static_cast<BN_ULONG>(exponent)).get(), ctx),
            1);
  return power;
}

limbs512 limbs_of(const BIGNUM* value) {
  std::array<std::uint8_t, 8 * kLimbs> bytes{};
  EXPECT_EQ(BN_bn2lebinpad(value, bytes.data(), static_cast<int>(bytes.size())),
            static_cast<int>(bytes.size()));
  limbs512 limbs;
  for (std::size_t i = 0; i < kLimbs; ++i) limbs[i] = crypto::load64_le(&bytes[8 * i]);
  return limbs;
}

std::string text_of(const BIGNUM* value) {
  char* text = BN_bn2dec(value);
  std::string copy(text);
  OPENSSL_free(text);
  return copy;
}

// The two-limb division estimates value / 36^e from the value's bits above
// some 2^shift and corrects it by an exact product only when the estimate's
// fraction lies within a guard of the next integer. What the estimate can
// miss is largest for a value just at a multiple q * 36^e whose bits below
// 2^shift are all ones, with q near the top of the range: then the estimate
// falls furthest short of q. Since 36^e ends in 2e zero bits, the value
// q * 36^e + 2^(2e) - 1 has its lowest m + 2e bits all ones when
// q * 9^e = -1 modulo 2^m. The shift lies about 34 bits below the top of
// 36^e; every m either side of that is tried, for every exponent.
TEST(PowersOf36, TwoLimbQuotientsAtMultiplesAgreeWithExactDivision) {
  context ctx(BN_CTX_new(), &BN_CTX_free);
  const big lowest = pow_of(36, 23, ctx.get());
  big highest = pow_of(36, 24, ctx.get());
  BN_sub_word(highest.get(), 1);
  std::size_t values = 0;
  for (int e = 1; e < static_cast<int>(kPowersOf36In512Bits); ++e) {
    const big power = pow_of(36, e, ctx.get());
    big largest = new_big();
    BN_mul(largest.get(), highest.get(), power.get(), ctx.get());
    // Quotients below 36^24 of a value that fits in 512 bits.
    if (BN_num_bits(largest.get()) > 512) break;
    const int near_shift = BN_num_bits(power.get()) - 34 - 2 * e;
    for (int m = near_shift - 3; m <= near_shift + 3; ++m) {
      // q = -9^-e modulo 2^m (any q where m is not positive), the largest
      // such quotients below 36^24 first.
      big q(BN_dup(highest.get()), &BN_free);
      big step = big_of_word(1);
      if (m > 0) {
        big modulus = new_big();
        BN_lshift(modulus.get(), BN_value_one(), m);
        if (BN_cmp(modulus.get(), highest.get()) > 0) continue;
        big residue = new_big();
        ASSERT_NE(
            BN_mod_inverse(residue.get(), pow_of(9, e, ctx.get()).get(), modulus.get(), ctx.get()),
            nullptr);
        BN_sub(residue.get(), modulus.get(), residue.get());  // -9^-e
        big below = new_big();                                // (highest - residue) mod 2^m
        BN_sub(below.get(), highest.get(), residue.get());
        BN_nnmod(below.get(), below.get(), modulus.get(), ctx.get());
        BN_sub(q.get(), q.get(), below.get());
        step = std::move(modulus);
      }
      for (int k = 0; k < 8 && BN_cmp(q.get(), lowest.get()) >= 0; ++k) {
        big multiple = new_big();
        BN_mul(multiple.get(), q.get(), power.get(), ctx.get());
        big ones = new_big();  // 2^(2e) - 1
        BN_lshift(ones.get(), BN_value_one(), 2 * e);
        BN_sub_word(ones.get(), 1);
        // At the multiple, one either side of it, and with all its low bits set.
        for (int offset = 0; offset < 4; ++offset) {
          {
            big value(BN_dup(multiple.get()), &BN_free);
            if (offset == 1) BN_sub_word(value.get(), 1);
            if (offset == 2) BN_add_word(value.get(), 1);
            if (offset == 3) BN_add(value.get(), value.get(), ones.get());
            big exact = new_big();
            big remainder = new_big();
            BN_div(exact.get(), remainder.get(), value.get(), power.get(), ctx.get());
            const limbs512 quotient = limbs_of(exact.get());
            const uint128 expected = uint128{quotient[1]} << 64 | quotient[0];
            const uint128 got = divide_by_power_of_36_to_two_limbs(limbs_of(value.get()),
                                                                   static_cast<std::size_t>(e));
            ASSERT_TRUE(got == expected)
                << "36^" << e << " into " << text_of(value.get()) << ": " << text_of(exact.get());
            ++values;
          }
        }
        BN_sub(q.get(), q.get(), step.get());
      }
    }
  }
  EXPECT_GT(values, 1000u);
}

}  // namespace
}  // namespace zavrik::base36
