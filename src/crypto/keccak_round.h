// The rounds of Keccak-f[1600], written once for every form of the
// permutation: one state in 64-bit registers, or four states side by side,
// one lane of all four in a 256-bit vector.
//
// Only this header and the files that compile it for a processor path
// include it. It has no target attribute of its own: each path's entry
// point carries one and inlines everything here, so that the same source
// becomes rorx and andn on the bmi path, and under AVX-512VL vprolq and
// vpternlogq, which the compiler finds by itself in the plain operators
// below.
#pragma once

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "crypto/keccak.h"

namespace zavrik::crypto::round {

// Four 64-bit lanes, one of each state, in one vector: GCC's and Clang's
// vector extension, whose operators act lane by lane.
using u64x4 = std::uint64_t __attribute__((vector_size(32)));
using u8x32 = std::uint8_t __attribute__((vector_size(32)));

// What differs between the forms: how a lane is rotated and how iota's
// round constant is had in one. Everything else is ^, & and ~ on the lane
// type.
struct scalar_lane {
  using type = std::uint64_t;
  template <unsigned n>
  [[gnu::always_inline]] static type rotl(type v) {
    return std::rotl(v, static_cast<int>(n));
  }
  [[gnu::always_inline]] static type round_constant(std::size_t round) {
    return kKeccakRoundConstants[round];
  }
};

// The vectors pass by value between functions compiled without AVX, which
// GCC and Clang warn would change the ABI; every function here is inlined
// into an entry point compiled for AVX2 or AVX-512, so no vector ever
// crosses a call.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpsabi"

struct vector_lane {
  using type = u64x4;
  // Byte j of each lane takes byte j - bytes of the same lane.
  template <unsigned bytes, std::size_t... j>
  [[gnu::always_inline]] static u8x32 rotl_bytes(u8x32 v, std::index_sequence<j...>) {
    return __builtin_shufflevector(v, v, ((j & ~std::size_t{7}) + ((j - bytes) & 7))...);
  }
  template <unsigned n>
  [[gnu::always_inline]] static type rotl(type v) {
    if constexpr (n == 0) {
      return v;
    } else if constexpr (n % 8 == 0) {
      // Whole bytes: one byte shuffle (vpshufb) instead of two shifts and
      // an or, where there is no vector rotate.
      return reinterpret_cast<type>(
          rotl_bytes<n / 8>(reinterpret_cast<u8x32>(v), std::make_index_sequence<32>{}));
    } else {
      return (v << n) | (v >> (64 - n));
    }
  }
  // Each constant four times over, so that iota takes it straight from
  // memory into its xor, where a broadcast of the 64-bit value would cost
  // a shuffle or two a round.
  struct alignas(32) filled_constants {
    std::uint64_t words[kKeccakRounds][kX4Width];
  };
  static constexpr filled_constants kRoundConstants = [] {
    filled_constants filled{};
    for (std::size_t round = 0; round < kKeccakRounds; ++round) {
      for (std::uint64_t& word : filled.words[round]) word = kKeccakRoundConstants[round];
    }
    return filled;
  }();
  [[gnu::always_inline]] static type round_constant(std::size_t round) {
    type value;
    std::memcpy(&value, kRoundConstants.words[round], sizeof value);
    return value;
  }
};

template <class Lane>
using state = std::array<typename Lane::type, kKeccakLanes>;

// Where lane `lane` of state `s` (its SIMD lane) lies among four
// interleaved states: the layout of keccak_lanes_x4, known to the kernels
// alone.
constexpr std::size_t x4_index(std::size_t lane, std::size_t s) { return kX4Width * lane + s; }

using lane_indexes = std::make_index_sequence<kKeccakLanes>;
using column_indexes = std::make_index_sequence<5>;
using row_indexes = std::make_index_sequence<5>;

// Each step is a template over the lane and column indexes, expanded by a
// fold, so that every index is a constant once the step is inlined: the
// state then lives in registers as 25 separate values instead of an array
// indexed at run time, which is what makes the permutation fast.
//
// A round is computed one row of its output at a time, as XKCP's
// optimised implementations schedule it: the five lanes that pi brings
// into a row go through theta and rho, then chi and iota make the row, and
// its lanes are added to the column parities of the next round's theta at
// once. Only a row's five lanes are in flight between the steps, instead
// of the whole state between theta-rho-pi and chi, so that fewer values
// are held at a time: on the x4 path, with 16 vector registers for 25
// lanes, fewer go to the stack. The rounds read one state and write the
// other, in turn, so that no row overwrites a lane a later row still reads.

// The parity of each column.
template <class Lane, std::size_t... x>
[[gnu::always_inline]] inline void parity_of(const state<Lane>& a, typename Lane::type (&c)[5],
                                             std::index_sequence<x...>) {
  ((c[x] = a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20]), ...);
}

// theta and rho of lane i: the parities of the two columns beside its own
// go in, and it is rotated by its offset. The lane is a template argument
// so that the tables are read at compile time: a read at run time, even of
// a constant table, keeps Clang from holding the state in registers.
template <class Lane, std::size_t i>
[[gnu::always_inline]] inline typename Lane::type theta_rho(const state<Lane>& a,
                                                            const typename Lane::type (&d)[5]) {
  return Lane::template rotl<kKeccakRhoOffsets[i]>(a[i] ^ d[i % 5]);
}

// Row y of the round's output, from its input a and theta's column effects
// d; its lanes go into e and into the next round's parities c.
template <class Lane, std::size_t y, std::size_t... x>
[[gnu::always_inline]] inline void row(const state<Lane>& a, const typename Lane::type (&d)[5],
                                       std::size_t round, state<Lane>& e,
                                       typename Lane::type (&c)[5], std::index_sequence<x...>) {
  using type = typename Lane::type;
  // pi: the lanes that come into the row, through theta and rho.
  const type b[5] = {theta_rho<Lane, kKeccakPiSource[x + 5 * y]>(a, d)...};
  // chi: the one non-linear step, along the row.
  ((e[x + 5 * y] = b[x] ^ (~b[(x + 1) % 5] & b[(x + 2) % 5])), ...);
  if constexpr (y == 0) {
    // iota: the round constant goes into lane (0, 0).
    e[0] ^= Lane::round_constant(round);
    ((c[x] = e[x]), ...);
  } else {
    ((c[x] ^= e[x + 5 * y]), ...);
  }
}

template <class Lane, std::size_t... y>
[[gnu::always_inline]] inline void rows(const state<Lane>& a, const typename Lane::type (&d)[5],
                                        std::size_t round, state<Lane>& e,
                                        typename Lane::type (&c)[5], std::index_sequence<y...>) {
  (row<Lane, y>(a, d, round, e, c, column_indexes{}), ...);
}

// One round from a into e; c holds the column parities of a on the way in
// and those of e on the way out.
template <class Lane, std::size_t... x>
[[gnu::always_inline]] inline void keccak_round(const state<Lane>& a, state<Lane>& e,
                                                typename Lane::type (&c)[5], std::size_t round,
                                                std::index_sequence<x...>) {
  using type = typename Lane::type;
  // theta: what the two columns beside column x add to each of its lanes.
  const type d[5] = {(c[(x + 4) % 5] ^ Lane::template rotl<1>(c[(x + 1) % 5]))...};
  rows<Lane>(a, d, round, e, c, row_indexes{});
}

template <class Lane>
[[gnu::always_inline]] inline void rounds(state<Lane>& a) {
  static_assert(kKeccakRounds % 2 == 0);
  state<Lane> e;
  typename Lane::type c[5];
  parity_of<Lane>(a, c, column_indexes{});
  for (std::size_t round = 0; round < kKeccakRounds; round += 2) {
    keccak_round<Lane>(a, e, c, round, column_indexes{});
    keccak_round<Lane>(e, a, c, round + 1, column_indexes{});
  }
}

// The whole permutation of one state.
[[gnu::always_inline]] inline void permute(keccak_lanes& lanes) {
  static_assert(std::is_same_v<state<scalar_lane>, keccak_lanes>);
  state<scalar_lane> a = lanes;
  rounds<scalar_lane>(a);
  lanes = a;
}

// One lane of the four states in or out as one 256-bit load or store. A
// single copy of the whole 800 bytes would be widened by GCC to 512-bit zmm
// moves under AVX-512 (and to rep movsq under AVX2): on CPUs that lower
// their clock for any zmm instruction, that slows everything the core runs
// next, Python included, by about a third.
template <std::size_t... i>
[[gnu::always_inline]] inline void load_lanes(const keccak_lanes_x4& lanes, state<vector_lane>& a,
                                              std::index_sequence<i...>) {
  ((std::memcpy(&a[i], &lanes.words[x4_index(i, 0)], sizeof a[i])), ...);
}
template <std::size_t... i>
[[gnu::always_inline]] inline void store_lanes(const state<vector_lane>& a, keccak_lanes_x4& lanes,
                                               std::index_sequence<i...>) {
  ((std::memcpy(&lanes.words[x4_index(i, 0)], &a[i], sizeof a[i])), ...);
}

// The whole permutation of four interleaved states: the words of one lane
// (x4_index) are one vector.
[[gnu::always_inline]] inline void permute_x4(keccak_lanes_x4& lanes) {
  static_assert(x4_index(1, 0) - x4_index(0, 0) == kX4Width && x4_index(0, 1) == 1);
  state<vector_lane> a;
  load_lanes(lanes, a, lane_indexes{});
  rounds<vector_lane>(a);
  store_lanes(a, lanes, lane_indexes{});
}

// Four rows of four words, one row a state's four adjacent lanes, turned
// into four vectors of one lane of each state, and back, since the
// transpose is its own inverse: pairs of rows interleaved within their
// 128-bit halves (vpunpck[lh]qdq), then the halves exchanged (vperm2i128).
[[gnu::always_inline]] inline void transpose_4x4(u64x4 (&v)[4]) {
  const u64x4 t0 = __builtin_shufflevector(v[0], v[1], 0, 4, 2, 6);
  const u64x4 t1 = __builtin_shufflevector(v[0], v[1], 1, 5, 3, 7);
  const u64x4 t2 = __builtin_shufflevector(v[2], v[3], 0, 4, 2, 6);
  const u64x4 t3 = __builtin_shufflevector(v[2], v[3], 1, 5, 3, 7);
  v[0] = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
  v[1] = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
  v[2] = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
  v[3] = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

[[gnu::always_inline]] inline u64x4 load4(const std::uint64_t* from) {
  u64x4 v;
  std::memcpy(&v, from, sizeof v);
  return v;
}

// The bytes of each 64-bit lane in reverse order (one vpshufb).
template <std::size_t... j>
[[gnu::always_inline]] inline u64x4 byteswap_lanes(u64x4 v, std::index_sequence<j...>) {
  const u8x32 bytes = reinterpret_cast<u8x32>(v);
  return reinterpret_cast<u64x4>(
      __builtin_shufflevector(bytes, bytes, ((j & ~std::size_t{7}) + (7 - (j & 7)))...));
}

// keccak_f1600_x4_one_block: the blocks' lanes into the registers four
// lanes of four states at a time, the rest of the state zero, and the
// digest lanes out the same way, byte-reversed, with no interleaved state
// in memory. Lanes 0-3 go in reverse order through the transpose, so that
// each state's row comes out as its limbs 7-4, and lanes 4-7 as limbs 3-0.
[[gnu::always_inline]] inline void permute_x4_one_block(const x4_blocks& blocks,
                                                        const x4_outs& out) {
  static_assert(kOneBlockLanes == 9 && kOneBlockOutLanes == 8);
  state<vector_lane> a;
  // Unrolled, so that every lane index is a constant (as the folds above
  // make them) and the state stays in registers.
#pragma GCC unroll 2
  for (std::size_t lane = 0; lane < 8; lane += 4) {
    u64x4 v[4];
    for (std::size_t simd_lane = 0; simd_lane < kX4Width; ++simd_lane)
      v[simd_lane] = load4(blocks[simd_lane] + lane);
    transpose_4x4(v);
    for (std::size_t i = 0; i < 4; ++i) a[lane + i] = v[i];
  }
  a[8] = u64x4{blocks[0][8], blocks[1][8], blocks[2][8], blocks[3][8]};
#pragma GCC unroll 16
  for (std::size_t lane = 9; lane < kKeccakLanes; ++lane) a[lane] = u64x4{};
  rounds<vector_lane>(a);
#pragma GCC unroll 2
  for (std::size_t lane = 0; lane < 8; lane += 4) {
    constexpr auto bytes = std::make_index_sequence<32>{};
    u64x4 v[4] = {byteswap_lanes(a[lane + 3], bytes), byteswap_lanes(a[lane + 2], bytes),
                  byteswap_lanes(a[lane + 1], bytes), byteswap_lanes(a[lane], bytes)};
    transpose_4x4(v);
    for (std::size_t simd_lane = 0; simd_lane < kX4Width; ++simd_lane) {
      std::memcpy(out[simd_lane] + (4 - lane), &v[simd_lane], sizeof v[simd_lane]);
    }
  }
}

#pragma GCC diagnostic pop

}  // namespace zavrik::crypto::round
