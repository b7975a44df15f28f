// Keccak-f[1600] on four states at once.
//
// The AVX2 code is compiled for AVX2 function by function, through the
// target attribute, so the library as a whole still runs on any x86-64 (and
// builds on other processors without it); dispatch.cpp chooses the form.
#include <utility>

#include "idgen/keccak.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zavrik::idgen {

namespace {

// Four single permutations, one state after the other.
template <void (*single)(keccak_lanes&)>
[[gnu::always_inline]] inline void one_after_another(keccak_lanes_x4& states) {
  for (std::size_t way = 0; way < kHashWays; ++way) {
    keccak_lanes state = deinterleave(states, way);
    single(state);
    interleave(state, way, states);
  }
}

}  // namespace

void keccak_f1600_x4_portable(keccak_lanes_x4& states) {
  one_after_another<keccak_f1600_portable>(states);
}

#if defined(__x86_64__)

namespace {

// The same steps as keccak_f1600, each on one lane of all four states in a
// 256-bit register. As there, the lane indexes are template arguments so
// that the 25 registers' worth of state never goes through an index known
// only at run time.
struct lanes_x4 {
  __m256i lane[kKeccakLanes];
};

using lane_indexes = std::make_index_sequence<kKeccakLanes>;
using column_indexes = std::make_index_sequence<5>;

// The byte shuffle that rotates each 64-bit lane left by `bytes` bytes: the
// shuffle works within each 128-bit half, hence the second lane of a half
// takes its bytes from 8 on.
constexpr long long byte_rotation(unsigned bytes, unsigned first) {
  unsigned long long mask = 0;
  for (unsigned j = 0; j < 8; ++j) mask |= std::uint64_t{first + ((j - bytes) & 7)} << (8 * j);
  return static_cast<long long>(mask);
}

template <unsigned n>
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i rotl(__m256i v) {
  if constexpr (n == 0) {
    return v;
  } else if constexpr (n % 8 == 0) {
    // Whole bytes: one shuffle instead of two shifts and an or.
    return _mm256_shuffle_epi8(v,
                               _mm256_set_epi64x(byte_rotation(n / 8, 8), byte_rotation(n / 8, 0),
                                                 byte_rotation(n / 8, 8), byte_rotation(n / 8, 0)));
  } else {
    return _mm256_or_si256(_mm256_slli_epi64(v, n), _mm256_srli_epi64(v, 64 - n));
  }
}

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i xor5(__m256i a, __m256i b, __m256i c,
                                                                __m256i d, __m256i e) {
  return _mm256_xor_si256(_mm256_xor_si256(_mm256_xor_si256(a, b), _mm256_xor_si256(c, d)), e);
}

// theta: every lane takes in the parities of the two neighbouring columns.
template <std::size_t... x>
[[gnu::target("avx2"), gnu::always_inline]] inline void theta(lanes_x4& a,
                                                              std::index_sequence<x...>) {
  const __m256i parity[5] = {
      xor5(a.lane[x], a.lane[x + 5], a.lane[x + 10], a.lane[x + 15], a.lane[x + 20])...};
  const __m256i d[5] = {_mm256_xor_si256(parity[(x + 4) % 5], rotl<1>(parity[(x + 1) % 5]))...};
  ((a.lane[x] = _mm256_xor_si256(a.lane[x], d[x]),
    a.lane[x + 5] = _mm256_xor_si256(a.lane[x + 5], d[x]),
    a.lane[x + 10] = _mm256_xor_si256(a.lane[x + 10], d[x]),
    a.lane[x + 15] = _mm256_xor_si256(a.lane[x + 15], d[x]),
    a.lane[x + 20] = _mm256_xor_si256(a.lane[x + 20], d[x])),
   ...);
}

// rho and pi: rotate every lane by its offset and move it to its new place.
template <std::size_t... i>
[[gnu::target("avx2"), gnu::always_inline]] inline void rho_and_pi(const lanes_x4& a, lanes_x4& b,
                                                                   std::index_sequence<i...>) {
  ((b.lane[kKeccakPiDestination[i]] = rotl<kKeccakRhoOffsets[i]>(a.lane[i])), ...);
}

// chi: the one non-linear step, along each row.
template <std::size_t... i>
[[gnu::target("avx2"), gnu::always_inline]] inline void chi(const lanes_x4& b, lanes_x4& a,
                                                            std::index_sequence<i...>) {
  ((a.lane[i] = _mm256_xor_si256(b.lane[i], _mm256_andnot_si256(b.lane[i - i % 5 + (i + 1) % 5],
                                                                b.lane[i - i % 5 + (i + 2) % 5]))),
   ...);
}

// iota: the round constant goes into lane (0, 0) of every state.
[[gnu::target("avx2"), gnu::always_inline]] inline void iota(lanes_x4& a, std::size_t round) {
  a.lane[0] = _mm256_xor_si256(
      a.lane[0], _mm256_set1_epi64x(static_cast<long long>(kKeccakRoundConstants[round])));
}

[[gnu::target("avx2"), gnu::always_inline]] inline void keccak_round(lanes_x4& a, lanes_x4& b,
                                                                     std::size_t round) {
  theta(a, column_indexes{});
  rho_and_pi(a, b, lane_indexes{});
  chi(b, a, lane_indexes{});
  iota(a, round);
}

}  // namespace

[[gnu::target("avx2")]] void keccak_f1600_x4_avx2(keccak_lanes_x4& states) {
  // The interleaved words of one lane are the four 64-bit parts of one
  // register; the intrinsics take them through a pointer to the vector type.
  lanes_x4 a;
  for (std::size_t lane = 0; lane < kKeccakLanes; ++lane) {
    a.lane[lane] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&states[x4_index(lane, 0)]));
  }
  lanes_x4 b;
  static_assert(kKeccakRounds % 2 == 0);
  for (std::size_t round = 0; round < kKeccakRounds; round += 2) {
    keccak_round(a, b, round);
    keccak_round(a, b, round + 1);
  }
  for (std::size_t lane = 0; lane < kKeccakLanes; ++lane) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&states[x4_index(lane, 0)]), a.lane[lane]);
  }
}

void keccak_f1600_x4_bmi(keccak_lanes_x4& states) { one_after_another<keccak_f1600_bmi>(states); }

#endif

}  // namespace zavrik::idgen
