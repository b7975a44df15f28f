// Every form of Keccak-f[1600] against the portable one: the single
// permutation of each processor path, and four at once as four single
// permutations.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>

#include "crypto/dispatch.h"
#include "crypto/keccak.h"
#include "helpers/cpu_paths.h"

namespace zavrik::crypto {
namespace {

using four_states = std::array<keccak_lanes, kX4Width>;

four_states random_states(std::mt19937_64& rng) {
  four_states states;
  for (keccak_lanes& state : states) {
    for (auto& lane : state) lane = rng();
  }
  return states;
}

// Through the kernels' interface only: their layout is theirs.
keccak_lanes_x4 side_by_side(const four_states& states, std::size_t count = kKeccakLanes) {
  keccak_lanes_x4 x4;
  keccak_x4_set_lanes(x4, {states[0].data(), states[1].data(), states[2].data(), states[3].data()},
                      count);
  return x4;
}

four_states apart(const keccak_lanes_x4& x4, std::size_t count = kKeccakLanes) {
  four_states states{};
  keccak_x4_extract_lanes(
      x4, {states[0].data(), states[1].data(), states[2].data(), states[3].data()}, count);
  return states;
}

// The permutation of the all-zero state, from the Keccak team's
// KeccakF-1600-IntermediateValues.txt: the first lanes of the result.
TEST(KeccakF1600, PortableFormOfTheZeroStateMatchesThePublishedValue) {
  keccak_lanes state{};
  keccak_f1600_portable(state);
  EXPECT_EQ(state[0], 0xF1258F7940E1DDE7u);
  EXPECT_EQ(state[1], 0x84D5CCF933C0478Au);
  EXPECT_EQ(state[24], 0xEAF1FF7B5CECA249u);
}

// States go in and lanes come out in their own ways; lanes not set are zero,
// and lanes not asked for are left alone.
TEST(KeccakX4, StatesGoInAndComeOutWayByWay) {
  std::mt19937_64 rng(25);
  const four_states states = random_states(rng);
  EXPECT_EQ(apart(side_by_side(states)), states);
  for (std::size_t count : {0u, 1u, 9u, 24u}) {
    four_states expected = states;
    for (keccak_lanes& state : expected) std::fill(state.begin() + count, state.end(), 0);
    EXPECT_EQ(apart(side_by_side(states, count)), expected) << count;
    four_states some = random_states(rng);
    four_states taken = some;
    keccak_x4_extract_lanes(side_by_side(states),
                            {taken[0].data(), taken[1].data(), taken[2].data(), taken[3].data()},
                            count);
    for (std::size_t simd_lane = 0; simd_lane < kX4Width; ++simd_lane) {
      std::copy_n(states[simd_lane].begin(), count, some[simd_lane].begin());
    }
    EXPECT_EQ(taken, some) << count;
  }
}

TEST(KeccakX4, PortableWayIsFourSinglePermutations) {
  std::mt19937_64 rng(1600);
  for (int round = 0; round < 50; ++round) {
    four_states singles = random_states(rng);
    keccak_lanes_x4 states = side_by_side(singles);
    for (keccak_lanes& single : singles) keccak_f1600_portable(single);
    keccak_f1600_x4_portable(states);
    ASSERT_EQ(apart(states), singles) << "round " << round;
  }
}

// Each path's forms, and the dispatched functions with that path forced,
// give what the portable forms give.
TEST(KeccakPaths, EveryPathAgreesWithThePortableForms) {
  std::mt19937_64 rng(256);
  const std::size_t ran = on_every_cpu_path([&rng](cpu_path path) {
    ASSERT_NE(kernels_of(path), nullptr);
    const path_kernels& kernels = *kernels_of(path);
    for (int round = 0; round < 300; ++round) {
      const four_states states = random_states(rng);
      keccak_lanes_x4 expected_x4 = side_by_side(states);
      keccak_f1600_x4_portable(expected_x4);
      keccak_lanes expected = states[0];
      keccak_f1600_portable(expected);

      keccak_lanes_x4 x4 = side_by_side(states);
      kernels.f1600_x4(x4);
      ASSERT_EQ(apart(x4), apart(expected_x4)) << "round " << round;
      x4 = side_by_side(states);
      keccak_f1600_x4(x4);
      ASSERT_EQ(apart(x4), apart(expected_x4)) << "dispatched, round " << round;

      keccak_lanes single = states[0];
      kernels.f1600(single);
      ASSERT_EQ(single, expected) << "round " << round;
      single = states[0];
      keccak_f1600(single);
      ASSERT_EQ(single, expected) << "dispatched, round " << round;
    }
  });
  EXPECT_GE(ran, 1u);
}

// One block each: the blocks' lanes, zeros after them, permuted, and the
// first lanes out as one number (the last lane, byte-reversed, lowest), as
// the portable whole-state form gives them; lanes past the block and past
// the output are neither read nor written.
TEST(KeccakPaths, EveryPathsOneBlockFormAgreesWithTheWholeStateForm) {
  std::mt19937_64 rng(9);
  const std::size_t ran = on_every_cpu_path([&rng](cpu_path path) {
    const path_kernels& kernels = *kernels_of(path);
    for (int round = 0; round < 100; ++round) {
      four_states blocks = random_states(rng);
      keccak_lanes_x4 expected_x4 = side_by_side(blocks, kOneBlockLanes);
      keccak_f1600_x4_portable(expected_x4);
      // Lanes the kernel must not read hold something else.
      for (keccak_lanes& block : blocks) std::fill(block.begin() + kOneBlockLanes, block.end(), 7);
      four_states expected{};
      for (keccak_lanes& state : expected) state.fill(11);
      four_states got = expected;
      const four_states permuted = apart(expected_x4);
      for (std::size_t simd_lane = 0; simd_lane < kX4Width; ++simd_lane) {
        for (std::size_t i = 0; i < kOneBlockOutLanes; ++i) {
          expected[simd_lane][i] =
              __builtin_bswap64(permuted[simd_lane][kOneBlockOutLanes - 1 - i]);
        }
      }
      const x4_blocks in = {blocks[0].data(), blocks[1].data(), blocks[2].data(), blocks[3].data()};
      const x4_outs out = {got[0].data(), got[1].data(), got[2].data(), got[3].data()};
      kernels.f1600_x4_one_block(in, out);
      ASSERT_EQ(got, expected) << "round " << round;
      for (keccak_lanes& state : got) state.fill(11);
      keccak_f1600_x4_one_block(in, out);
      ASSERT_EQ(got, expected) << "dispatched, round " << round;
    }
  });
  EXPECT_GE(ran, 1u);
}

}  // namespace
}  // namespace zavrik::crypto
