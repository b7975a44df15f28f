#include "idgen/keccak.h"

#include <bit>
#include <utility>

namespace zavrik::idgen {
namespace {

// Each step is a template over the lane indexes, expanded by a fold, so that
// every index is a constant once the step is inlined: the state then lives
// in registers as 25 separate values instead of an array indexed at run
// time, which is what makes the permutation fast.
using lane_indexes = std::make_index_sequence<kKeccakLanes>;
using column_indexes = std::make_index_sequence<5>;

// theta: every lane takes in the parities of the two neighbouring columns.
template <std::size_t... x>
[[gnu::always_inline]] inline void theta(keccak_lanes& a, std::index_sequence<x...>) {
  const std::array<std::uint64_t, 5> parity = {
      (a[x] ^ a[x + 5] ^ a[x + 10] ^ a[x + 15] ^ a[x + 20])...};
  const std::array<std::uint64_t, 5> d = {
      (parity[(x + 4) % 5] ^ std::rotl(parity[(x + 1) % 5], 1))...};
  ((a[x] ^= d[x], a[x + 5] ^= d[x], a[x + 10] ^= d[x], a[x + 15] ^= d[x], a[x + 20] ^= d[x]), ...);
}

// rho and pi: rotate every lane by its offset and move it to its new place.
template <std::size_t... i>
[[gnu::always_inline]] inline void rho_and_pi(const keccak_lanes& a, keccak_lanes& b,
                                              std::index_sequence<i...>) {
  ((b[kKeccakPiDestination[i]] = std::rotl(a[i], static_cast<int>(kKeccakRhoOffsets[i]))), ...);
}

// chi: the one non-linear step, along each row.
template <std::size_t... i>
[[gnu::always_inline]] inline void chi(const keccak_lanes& b, keccak_lanes& a,
                                       std::index_sequence<i...>) {
  ((a[i] = b[i] ^ (~b[i - i % 5 + (i + 1) % 5] & b[i - i % 5 + (i + 2) % 5])), ...);
}

// iota: the round constant goes into lane (0, 0).
[[gnu::always_inline]] inline void iota(keccak_lanes& a, std::size_t round) {
  a[0] ^= kKeccakRoundConstants[round];
}

[[gnu::always_inline]] inline void keccak_round(keccak_lanes& a, keccak_lanes& b,
                                                std::size_t round) {
  theta(a, column_indexes{});
  rho_and_pi(a, b, lane_indexes{});
  chi(b, a, lane_indexes{});
  iota(a, round);
}

// The whole permutation, inlined into each path's copy below.
[[gnu::always_inline]] inline void permute(keccak_lanes& state) {
  keccak_lanes a = state;
  keccak_lanes b;
  // Two rounds a turn measured a little faster than one; all 24 written out
  // made the code nine times larger and slower.
  static_assert(kKeccakRounds % 2 == 0);
  for (std::size_t round = 0; round < kKeccakRounds; round += 2) {
    keccak_round(a, b, round);
    keccak_round(a, b, round + 1);
  }
  state = a;
}

}  // namespace

void keccak_f1600_portable(keccak_lanes& state) { permute(state); }

#if defined(__x86_64__)
// chi's and-not is one andn, and each rotation one rorx that leaves its
// source alone: about a tenth faster than the portable copy.
[[gnu::target("bmi,bmi2")]] void keccak_f1600_bmi(keccak_lanes& state) { permute(state); }
#endif

}  // namespace zavrik::idgen
