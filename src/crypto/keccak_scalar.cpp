// Keccak-f[1600] on one state in 64-bit registers: the kernels of the paths
// without vectors, whose four states at once are four permutations in turn.
#include "crypto/keccak.h"
#include "crypto/keccak_round.h"

namespace zavrik::crypto {
namespace {

// Four states in turn. Taking them out of the interleaved form and back
// costs about 5 % over four plain permutations, so these paths' rows say
// they hash one state at a time (dispatch.h) and callers hash one by one
// there; this serves only callers that hold four states anyway.
template <void (*single)(keccak_lanes&)>
[[gnu::always_inline]] inline void in_turn(keccak_lanes_x4& states) {
  using round::x4_index;
  for (std::size_t simd_lane = 0; simd_lane < kX4Width; ++simd_lane) {
    keccak_lanes state;
    for (std::size_t lane = 0; lane < kKeccakLanes; ++lane) {
      state[lane] = states.words[x4_index(lane, simd_lane)];
    }
    single(state);
    for (std::size_t lane = 0; lane < kKeccakLanes; ++lane) {
      states.words[x4_index(lane, simd_lane)] = state[lane];
    }
  }
}

// One block each, through the interleaved form: these paths hash one state
// at a time, so this too serves only callers that hold four.
template <void (*four)(keccak_lanes_x4&)>
void one_block_in_turn(const x4_blocks& blocks, const x4_outs& out) {
  keccak_lanes_x4 states;
  keccak_x4_set_lanes(states, blocks, kOneBlockLanes);
  four(states);
  std::array<std::array<std::uint64_t, kOneBlockOutLanes>, kX4Width> lanes;
  keccak_x4_extract_lanes(states,
                          {lanes[0].data(), lanes[1].data(), lanes[2].data(), lanes[3].data()},
                          kOneBlockOutLanes);
  for (std::size_t simd_lane = 0; simd_lane < kX4Width; ++simd_lane) {
    for (std::size_t i = 0; i < kOneBlockOutLanes; ++i) {
      out[simd_lane][i] = __builtin_bswap64(lanes[simd_lane][kOneBlockOutLanes - 1 - i]);
    }
  }
}

}  // namespace

void keccak_f1600_portable(keccak_lanes& state) { round::permute(state); }
void keccak_f1600_x4_portable(keccak_lanes_x4& states) { in_turn<keccak_f1600_portable>(states); }
void keccak_f1600_x4_one_block_portable(const x4_blocks& blocks, const x4_outs& out) {
  one_block_in_turn<keccak_f1600_x4_portable>(blocks, out);
}

#if defined(__x86_64__)
// chi's and-not is one andn, and each rotation one rorx that leaves its
// source alone: about a tenth faster than the portable copy.
[[gnu::target("bmi,bmi2")]] void keccak_f1600_bmi(keccak_lanes& state) { round::permute(state); }
void keccak_f1600_x4_bmi(keccak_lanes_x4& states) { in_turn<keccak_f1600_bmi>(states); }
void keccak_f1600_x4_one_block_bmi(const x4_blocks& blocks, const x4_outs& out) {
  one_block_in_turn<keccak_f1600_x4_bmi>(blocks, out);
}
#endif

}  // namespace zavrik::crypto
