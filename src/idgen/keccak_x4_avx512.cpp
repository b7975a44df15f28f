// Keccak-f[1600] on four states at once with AVX-512VL.
//
// The same 256-bit registers as the AVX2 way, but a rotate is one
// instruction (vprolq) instead of two shifts and an or, and chi and the
// three-way xors of theta are one ternary-logic instruction each
// (vpternlogq). As with the AVX2 way, the code is compiled for its
// instruction set function by function through the target attribute, so the
// library still builds and runs on any x86-64; dispatch.cpp calls it only
// where the processor and the operating system both have what it needs.
#include <utility>

#include "idgen/keccak.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace zavrik::idgen {

#if defined(__x86_64__)

namespace {

#define ZAVRIK_AVX512 gnu::target("avx512f,avx512vl")

// One lane of all four states in one 256-bit register; the lane indexes
// are template arguments, so that the state stays in 25 registers.
struct lanes_x4 {
  __m256i lane[kKeccakLanes];
};

using lane_indexes = std::make_index_sequence<kKeccakLanes>;
using column_indexes = std::make_index_sequence<5>;

// The truth tables of vpternlogq, indexed by (a << 2) | (b << 1) | c.
constexpr int kXor3 = 0x96;       // a ^ b ^ c
constexpr int kXorAndNot = 0xd2;  // a ^ (~b & c)

template <unsigned n>
[[ZAVRIK_AVX512, gnu::always_inline]] inline __m256i rotl(__m256i v) {
  if constexpr (n == 0) {
    return v;
  } else {
    return _mm256_rol_epi64(v, n);
  }
}

template <int table>
[[ZAVRIK_AVX512, gnu::always_inline]] inline __m256i ternary(__m256i a, __m256i b, __m256i c) {
  return _mm256_ternarylogic_epi64(a, b, c, table);
}

// theta: every lane takes in the parities of the two neighbouring columns.
// A column's parity is two three-way xors, and each lane then takes in
// both neighbours in one more.
template <std::size_t... x>
[[ZAVRIK_AVX512, gnu::always_inline]] inline void theta(lanes_x4& a, std::index_sequence<x...>) {
  const __m256i parity[5] = {ternary<kXor3>(
      ternary<kXor3>(a.lane[x], a.lane[x + 5], a.lane[x + 10]), a.lane[x + 15], a.lane[x + 20])...};
  const __m256i left[5] = {parity[(x + 4) % 5]...};
  const __m256i right[5] = {rotl<1>(parity[(x + 1) % 5])...};
  ((a.lane[x] = ternary<kXor3>(a.lane[x], left[x], right[x]),
    a.lane[x + 5] = ternary<kXor3>(a.lane[x + 5], left[x], right[x]),
    a.lane[x + 10] = ternary<kXor3>(a.lane[x + 10], left[x], right[x]),
    a.lane[x + 15] = ternary<kXor3>(a.lane[x + 15], left[x], right[x]),
    a.lane[x + 20] = ternary<kXor3>(a.lane[x + 20], left[x], right[x])),
   ...);
}

// rho and pi: rotate every lane by its offset and move it to its new place.
template <std::size_t... i>
[[ZAVRIK_AVX512, gnu::always_inline]] inline void rho_and_pi(const lanes_x4& a, lanes_x4& b,
                                                             std::index_sequence<i...>) {
  ((b.lane[kKeccakPiDestination[i]] = rotl<kKeccakRhoOffsets[i]>(a.lane[i])), ...);
}

// chi: the one non-linear step, along each row, one instruction a lane.
template <std::size_t... i>
[[ZAVRIK_AVX512, gnu::always_inline]] inline void chi(const lanes_x4& b, lanes_x4& a,
                                                      std::index_sequence<i...>) {
  ((a.lane[i] = ternary<kXorAndNot>(b.lane[i], b.lane[i - i % 5 + (i + 1) % 5],
                                    b.lane[i - i % 5 + (i + 2) % 5])),
   ...);
}

// iota: the round constant goes into lane (0, 0) of every state.
[[ZAVRIK_AVX512, gnu::always_inline]] inline void iota(lanes_x4& a, std::size_t round) {
  a.lane[0] = _mm256_xor_si256(
      a.lane[0], _mm256_set1_epi64x(static_cast<long long>(kKeccakRoundConstants[round])));
}

[[ZAVRIK_AVX512, gnu::always_inline]] inline void keccak_round(lanes_x4& a, lanes_x4& b,
                                                               std::size_t round) {
  theta(a, column_indexes{});
  rho_and_pi(a, b, lane_indexes{});
  chi(b, a, lane_indexes{});
  iota(a, round);
}

}  // namespace

[[ZAVRIK_AVX512]] void keccak_f1600_x4_avx512(keccak_lanes_x4& states) {
  lanes_x4 a;
  for (std::size_t lane = 0; lane < kKeccakLanes; ++lane) {
    a.lane[lane] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(&states[kHashWays * lane]));
  }
  lanes_x4 b;
  static_assert(kKeccakRounds % 2 == 0);
  for (std::size_t round = 0; round < kKeccakRounds; round += 2) {
    keccak_round(a, b, round);
    keccak_round(a, b, round + 1);
  }
  for (std::size_t lane = 0; lane < kKeccakLanes; ++lane) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(&states[kHashWays * lane]), a.lane[lane]);
  }
}

#undef ZAVRIK_AVX512

#endif

}  // namespace zavrik::idgen
