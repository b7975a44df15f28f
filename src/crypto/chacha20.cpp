#include "crypto/chacha20.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <utility>

#include "crypto/bytes.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// The 256-bit vectors of the AVX2 form never cross a call: all of it is
// inlined into its one entry point, compiled for AVX2. GCC warns of their
// ABI at the end of the file, so the warning is off for the whole of it.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zavrik::crypto {
namespace {

// "expand 32-byte k" as four little-endian words (RFC 8439 section 2.3).
constexpr std::array<std::uint32_t, 4> kSigma = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

inline constexpr int kDoubleRounds = 10;

// The state is kept as sixteen variables of type Word, which is either one
// 32-bit word (one block) or a vector of words (several blocks at once, one
// per lane). The rounds read the same either way; the vector form is what
// makes a long keystream fast.
template <class Word>
struct chacha_state {
  Word x[16];
};

// Byte j of each 32-bit word takes byte j - bytes of the same word.
template <unsigned bytes, class Bytes, std::size_t... j>
[[gnu::always_inline]] inline Bytes rotl_bytes(Bytes v, std::index_sequence<j...>) {
  return __builtin_shufflevector(v, v, ((j & ~std::size_t{3}) + ((j - bytes) & 3))...);
}

template <int bits, class Word>
[[gnu::always_inline]] inline Word rotl(Word value) {
  if constexpr (sizeof(Word) == 32 && bits % 8 == 0) {
    // Whole bytes in 256-bit vectors: one byte shuffle (vpshufb) instead of
    // two shifts and an or.
    using bytes = std::uint8_t __attribute__((vector_size(32)));
    return reinterpret_cast<Word>(
        rotl_bytes<bits / 8>(reinterpret_cast<bytes>(value), std::make_index_sequence<32>{}));
  } else {
    return (value << bits) | (value >> (32 - bits));
  }
}

template <class Word>
[[gnu::always_inline]] inline void quarter_round(Word& a, Word& b, Word& c, Word& d) {
  // clang-format off
  a += b; d ^= a; d = rotl<16>(d);
  c += d; b ^= c; b = rotl<12>(b);
  a += b; d ^= a; d = rotl<8>(d);
  c += d; b ^= c; b = rotl<7>(b);
  // clang-format on
}

template <class Word>
[[gnu::always_inline]] inline void twenty_rounds(chacha_state<Word>& s) {
  Word* x = s.x;
  for (int i = 0; i < kDoubleRounds; ++i) {
    // Column round.
    quarter_round(x[0], x[4], x[8], x[12]);
    quarter_round(x[1], x[5], x[9], x[13]);
    quarter_round(x[2], x[6], x[10], x[14]);
    quarter_round(x[3], x[7], x[11], x[15]);
    // Diagonal round.
    quarter_round(x[0], x[5], x[10], x[15]);
    quarter_round(x[1], x[6], x[11], x[12]);
    quarter_round(x[2], x[7], x[8], x[13]);
    quarter_round(x[3], x[4], x[9], x[14]);
  }
}

// Four blocks side by side, one per lane. GCC and Clang lower this to SSE2
// (always present on x86-64) or NEON, and to scalar code elsewhere.
using lanes4 = std::uint32_t __attribute__((vector_size(16)));
inline constexpr std::size_t kLanes = 4;

// Writes four blocks from their words, lane j of every word being block j.
// SSE2 is part of every x86-64, so this is a choice of the compiler's target,
// not of the processor at run time, and dispatch.h has no path for it.
void store_lanes(const chacha_state<lanes4>& sum, std::uint8_t* out) {
#if defined(__SSE2__)
  // x86 is little-endian, so a lane in memory is already the word's RFC byte
  // order; a 4 x 4 transpose of each group of four words turns lanes into
  // sixteen consecutive bytes of one block.
  for (std::size_t group = 0; group < 4; ++group) {
    const auto a = reinterpret_cast<__m128i>(sum.x[4 * group]);
    const auto b = reinterpret_cast<__m128i>(sum.x[4 * group + 1]);
    const auto c = reinterpret_cast<__m128i>(sum.x[4 * group + 2]);
    const auto d = reinterpret_cast<__m128i>(sum.x[4 * group + 3]);
    const __m128i ab_01 = _mm_unpacklo_epi32(a, b);  // a0 b0 a1 b1
    const __m128i ab_23 = _mm_unpackhi_epi32(a, b);  // a2 b2 a3 b3
    const __m128i cd_01 = _mm_unpacklo_epi32(c, d);
    const __m128i cd_23 = _mm_unpackhi_epi32(c, d);
    const __m128i blocks[kLanes] = {
        _mm_unpacklo_epi64(ab_01, cd_01), _mm_unpackhi_epi64(ab_01, cd_01),
        _mm_unpacklo_epi64(ab_23, cd_23), _mm_unpackhi_epi64(ab_23, cd_23)};
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + lane * kChachaBlockBytes + 16 * group),
                       blocks[lane]);
    }
  }
#else
  for (std::size_t word = 0; word < 16; ++word) {
    for (std::size_t lane = 0; lane < kLanes; ++lane) {
      store32_le(sum.x[word][lane], out + lane * kChachaBlockBytes + 4 * word);
    }
  }
#endif
}

#if defined(__x86_64__)
// Eight blocks side by side in 256-bit vectors, one per lane: the AVX2 and
// AVX-512 forms, whose entry points below are compiled for those
// instruction sets.
using lanes8 = std::uint32_t __attribute__((vector_size(32)));

// The 64-bit halves `half` of each 128 bits of a and of b, interleaved.
template <std::size_t half>
[[gnu::always_inline]] inline lanes8 pairs_of_pairs(lanes8 a, lanes8 b) {
  using u64x4 = std::uint64_t __attribute__((vector_size(32)));
  return reinterpret_cast<lanes8>(__builtin_shufflevector(
      reinterpret_cast<u64x4>(a), reinterpret_cast<u64x4>(b), half, 4 + half, 2 + half, 6 + half));
}

// Writes eight blocks from their words, lane j of every word being block j.
// The words are taken eight at a time (the first and the second 32 bytes of
// each block) and transposed as an 8 x 8 matrix: within each 128-bit half,
// interleaving pairs of words and then pairs of pairs gathers four words of
// a block, and the halves of two such vectors make the block's eight words.
// x86 is little-endian, so the words go to memory in their RFC byte order.
[[gnu::always_inline]] inline void store_lanes(const chacha_state<lanes8>& sum, std::uint8_t* out) {
  for (std::size_t half = 0; half < 2; ++half) {
    const lanes8* w = sum.x + 8 * half;
    lanes8 quads[8];  // words 4q .. 4q + 3 of blocks i and i + 4, by q and i
    for (std::size_t q = 0; q < 2; ++q) {
      const lanes8* r = w + 4 * q;
      // Lanes 0, 1, 4, 5 and 2, 3, 6, 7 of two words, interleaved.
      const lanes8 low01 = __builtin_shufflevector(r[0], r[1], 0, 8, 1, 9, 4, 12, 5, 13);
      const lanes8 high01 = __builtin_shufflevector(r[0], r[1], 2, 10, 3, 11, 6, 14, 7, 15);
      const lanes8 low23 = __builtin_shufflevector(r[2], r[3], 0, 8, 1, 9, 4, 12, 5, 13);
      const lanes8 high23 = __builtin_shufflevector(r[2], r[3], 2, 10, 3, 11, 6, 14, 7, 15);
      // Pairs of words interleaved: four words of blocks (0, 4), (1, 5),
      // (2, 6) and (3, 7).
      quads[4 * q + 0] = pairs_of_pairs<0>(low01, low23);
      quads[4 * q + 1] = pairs_of_pairs<1>(low01, low23);
      quads[4 * q + 2] = pairs_of_pairs<0>(high01, high23);
      quads[4 * q + 3] = pairs_of_pairs<1>(high01, high23);
    }
    for (std::size_t i = 0; i < 4; ++i) {
      // Words 0-3 and 4-7 of block i in the low halves, of block i + 4 in
      // the high ones.
      const lanes8 block_i =
          __builtin_shufflevector(quads[i], quads[4 + i], 0, 1, 2, 3, 8, 9, 10, 11);
      const lanes8 block_i4 =
          __builtin_shufflevector(quads[i], quads[4 + i], 4, 5, 6, 7, 12, 13, 14, 15);
      std::memcpy(out + i * kChachaBlockBytes + 32 * half, &block_i, sizeof block_i);
      std::memcpy(out + (i + 4) * kChachaBlockBytes + 32 * half, &block_i4, sizeof block_i4);
    }
  }
}
#endif

// Blocks counter .. counter + lanes - 1 side by side, one per lane of Lanes,
// written to out in order.
template <class Lanes>
[[gnu::always_inline]] inline void blocks_side_by_side(const chacha_key& key, std::uint32_t counter,
                                                       const chacha_nonce& nonce,
                                                       std::uint8_t* out) {
  constexpr std::size_t lanes = sizeof(Lanes) / sizeof(std::uint32_t);
  Lanes lane_numbers;
  for (std::size_t lane = 0; lane < lanes; ++lane) {
    lane_numbers[lane] = static_cast<std::uint32_t>(lane);
  }
  chacha_state<Lanes> initial;
  for (std::size_t i = 0; i < 4; ++i) initial.x[i] = Lanes{} + kSigma[i];
  for (std::size_t i = 0; i < 8; ++i) initial.x[4 + i] = Lanes{} + key[i];
  initial.x[12] = counter + lane_numbers;
  for (std::size_t i = 0; i < 3; ++i) initial.x[13 + i] = Lanes{} + nonce[i];

  chacha_state<Lanes> working = initial;
  twenty_rounds(working);
  for (std::size_t word = 0; word < 16; ++word) working.x[word] += initial.x[word];
  store_lanes(working, out);
}

// Whole groups of Lanes blocks side by side, then four side by side, then
// single blocks.
template <class Lanes>
[[gnu::always_inline]] inline void blocks(const chacha_key& key, std::uint32_t counter,
                                          const chacha_nonce& nonce, std::span<std::uint8_t> out) {
  assert(out.size() % kChachaBlockBytes == 0);
  constexpr std::size_t lanes = sizeof(Lanes) / sizeof(std::uint32_t);
  std::size_t done = 0;
  for (; out.size() - done >= lanes * kChachaBlockBytes; done += lanes * kChachaBlockBytes) {
    blocks_side_by_side<Lanes>(key, counter, nonce, out.data() + done);
    counter += lanes;
  }
  for (; out.size() - done >= kLanes * kChachaBlockBytes; done += kLanes * kChachaBlockBytes) {
    blocks_side_by_side<lanes4>(key, counter, nonce, out.data() + done);
    counter += kLanes;
  }
  for (; done < out.size(); done += kChachaBlockBytes) {
    const chacha_block block = chacha20_block(key, counter++, nonce);
    std::copy(block.begin(), block.end(), out.begin() + static_cast<std::ptrdiff_t>(done));
  }
}

}  // namespace

chacha_block chacha20_block(const chacha_key& key, std::uint32_t counter,
                            const chacha_nonce& nonce) {
  chacha_state<std::uint32_t> initial;
  for (std::size_t i = 0; i < 4; ++i) initial.x[i] = kSigma[i];
  for (std::size_t i = 0; i < 8; ++i) initial.x[4 + i] = key[i];
  initial.x[12] = counter;
  for (std::size_t i = 0; i < 3; ++i) initial.x[13 + i] = nonce[i];

  chacha_state<std::uint32_t> working = initial;
  twenty_rounds(working);
  chacha_block block;
  for (std::size_t word = 0; word < 16; ++word) {
    store32_le(working.x[word] + initial.x[word], &block[4 * word]);
  }
  return block;
}

void chacha20_blocks_portable(const chacha_key& key, std::uint32_t counter,
                              const chacha_nonce& nonce, std::span<std::uint8_t> out) {
  blocks<lanes4>(key, counter, nonce, out);
}

#if defined(__x86_64__)
// Compiled for AVX2 in this function only.
[[gnu::target("avx2")]] void chacha20_blocks_avx2(const chacha_key& key, std::uint32_t counter,
                                                  const chacha_nonce& nonce,
                                                  std::span<std::uint8_t> out) {
  blocks<lanes8>(key, counter, nonce, out);
}

// The same under AVX-512VL, still in 256-bit registers: each rotation is one
// vprold, and its 32 vector registers hold all sixteen words of the eight
// blocks with room to spare, where AVX2's 16 spill a few each round.
[[gnu::target("avx512f,avx512vl,avx2")]] void chacha20_blocks_avx512(const chacha_key& key,
                                                                     std::uint32_t counter,
                                                                     const chacha_nonce& nonce,
                                                                     std::span<std::uint8_t> out) {
  blocks<lanes8>(key, counter, nonce, out);
}
#endif

}  // namespace zavrik::crypto
