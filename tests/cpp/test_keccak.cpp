// Every form of Keccak-f[1600] against the portable one: the single
// permutation of each processor path, and four at once as four single
// permutations.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "helpers/cpu_paths.h"
#include "idgen/dispatch.h"
#include "idgen/keccak.h"

namespace zavrik::idgen {
namespace {

keccak_lanes_x4 random_states(std::mt19937_64& rng) {
  keccak_lanes_x4 states;
  for (auto& word : states) word = rng();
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

TEST(KeccakX4, PortableWayIsFourSinglePermutations) {
  std::mt19937_64 rng(1600);
  for (int round = 0; round < 50; ++round) {
    keccak_lanes_x4 states = random_states(rng);
    std::array<keccak_lanes, kHashWays> singles;
    for (std::size_t way = 0; way < kHashWays; ++way) {
      for (std::size_t lane = 0; lane < kKeccakLanes; ++lane) {
        singles[way][lane] = states[kHashWays * lane + way];
      }
      keccak_f1600_portable(singles[way]);
    }
    keccak_f1600_x4_portable(states);
    for (std::size_t way = 0; way < kHashWays; ++way) {
      for (std::size_t lane = 0; lane < kKeccakLanes; ++lane) {
        ASSERT_EQ(states[kHashWays * lane + way], singles[way][lane])
            << "way " << way << ", lane " << lane;
      }
    }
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
      const keccak_lanes_x4 states = random_states(rng);
      keccak_lanes_x4 expected_x4 = states;
      keccak_f1600_x4_portable(expected_x4);
      keccak_lanes expected;
      std::copy_n(states.begin(), kKeccakLanes, expected.begin());
      keccak_f1600_portable(expected);

      keccak_lanes_x4 x4 = states;
      kernels.f1600_x4(x4);
      ASSERT_EQ(x4, expected_x4) << "round " << round;
      x4 = states;
      keccak_f1600_x4(x4);
      ASSERT_EQ(x4, expected_x4) << "dispatched, round " << round;

      keccak_lanes single;
      std::copy_n(states.begin(), kKeccakLanes, single.begin());
      kernels.f1600(single);
      ASSERT_EQ(single, expected) << "round " << round;
      std::copy_n(states.begin(), kKeccakLanes, single.begin());
      keccak_f1600(single);
      ASSERT_EQ(single, expected) << "dispatched, round " << round;
    }
  });
  EXPECT_GE(ran, 1u);
}

}  // namespace
}  // namespace zavrik::idgen
