// Twelve base-36 digits of four values at once, in 256-bit registers.
//
// The steps of write_digits (base36.h), each lane's 64-bit fraction times
// 36^2 giving the next pair of digits in its high word, with AVX2's 32-bit
// multiplies: a fraction f = f1 * 2^32 + f0 times 1296 is f1 * 1296 * 2^32 +
// f0 * 1296, both products below 2^43, so their sum's high and low words come
// from two multiplies, two shifts, an add and a blend. The four pairs are
// looked up with one gather. Only for a processor with AVX2, which the
// caller's processor path vouches for; 256-bit registers only, never zmm.
#include <array>
#include <cstdint>
#include <cstring>

#include "base36/base36.h"

#if defined(__x86_64__)
#include <immintrin.h>

namespace zavrik::base36 {
namespace {

// The pairs table with room after its last pair: a gather reads four bytes
// for each two it uses.
alignas(64) constexpr auto kPairsForGather = [] {
  std::array<char, kBase36DigitPairs.size() + 2> pairs{};
  for (std::size_t i = 0; i < kBase36DigitPairs.size(); ++i) pairs[i] = kBase36DigitPairs[i];
  return pairs;
}();

}  // namespace

[[gnu::target("avx2")]] void write_twelve_digits_x4_avx2(const std::array<std::uint64_t, 4>& values,
                                                         const std::array<char*, 4>& out) {
  alignas(32) std::array<std::uint64_t, 4> fractions;
  for (std::size_t lane = 0; lane < 4; ++lane) {
    fractions[lane] = chunk_fraction(values[lane]);
  }
  __m256i fraction = _mm256_load_si256(reinterpret_cast<const __m256i*>(fractions.data()));
  const __m256i k36Squared = _mm256_set1_epi64x(36 * 36);
  const auto* const table = reinterpret_cast<const int*>(kPairsForGather.data());
  __m128i pairs[kChunkDigits / 2];
  for (__m128i& pair : pairs) {
    const __m256i low = _mm256_mul_epu32(fraction, k36Squared);
    const __m256i high = _mm256_mul_epu32(_mm256_srli_epi64(fraction, 32), k36Squared);
    const __m256i sum = _mm256_add_epi64(high, _mm256_srli_epi64(low, 32));
    // The pair in the product's high word; the rest of the fraction in its
    // low word: the sum's low half above the low product's low half.
    pair = _mm256_i64gather_epi32(table, _mm256_srli_epi64(sum, 32), 2);
    fraction = _mm256_blend_epi32(_mm256_slli_epi64(sum, 32), low, 0x55);
  }
  // Two pairs to a 32-bit word, then each lane's first eight digits as one
  // 64-bit word and its last four as one 32-bit word.
  const __m128i low16 = _mm_set1_epi32(0xffff);
  const auto join = [&low16](__m128i first, __m128i second) {
    return _mm_or_si128(_mm_and_si128(first, low16), _mm_slli_epi32(second, 16));
  };
  const __m128i digits0to3 = join(pairs[0], pairs[1]);
  const __m128i digits4to7 = join(pairs[2], pairs[3]);
  const __m128i digits8to11 = join(pairs[4], pairs[5]);
  const __m128i lanes01 = _mm_unpacklo_epi32(digits0to3, digits4to7);
  const __m128i lanes23 = _mm_unpackhi_epi32(digits0to3, digits4to7);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out[0]), lanes01);
  _mm_storeh_pd(reinterpret_cast<double*>(out[1]), _mm_castsi128_pd(lanes01));
  _mm_storel_epi64(reinterpret_cast<__m128i*>(out[2]), lanes23);
  _mm_storeh_pd(reinterpret_cast<double*>(out[3]), _mm_castsi128_pd(lanes23));
  const std::array<int, 4> last{_mm_extract_epi32(digits8to11, 0), _mm_extract_epi32(digits8to11, 1),
                                _mm_extract_epi32(digits8to11, 2), _mm_extract_epi32(digits8to11, 3)};
  for (std::size_t lane = 0; lane < 4; ++lane) std::memcpy(out[lane] + 8, &last[lane], 4);
}

}  // namespace zavrik::base36

#endif
