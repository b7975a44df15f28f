// Four permutations at once must be four single permutations, whichever
// way the processor takes, and four hashes at once four single hashes.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "idgen/hash.h"
#include "idgen/keccak.h"

namespace zavrik::idgen {
namespace {

// Fills the lanes of all four states. The callers seed the generator with constants, so a failing
// round comes up again on the next run.
keccak_lanes_x4 random_states(std::mt19937_64& rng) {
  keccak_lanes_x4 states;
  for (auto& word : states) word = rng();
  return states;
}

TEST(keccak_x4, portable_way_is_four_single_permutations) {
  std::mt19937_64 rng(1600);
  for (int round = 0; round < 50; ++round) {
    keccak_lanes_x4 states = random_states(rng);
    std::array<keccak_lanes, kHashWays> singles;
    for (std::size_t way = 0; way < kHashWays; ++way) {
      for (std::size_t lane = 0; lane < kKeccakLanes; ++lane) {
        // The states are interleaved by lane: with four ways, lane 3 of way 2 is word 4 * 3 + 2 =
        // 14. The copies are taken first because the permutation overwrites its argument.
        singles[way][lane] = states[kHashWays * lane + way];
      }
      keccak_f1600(singles[way]);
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

TEST(keccak_x4, avx2_way_agrees_with_the_portable_way) {
#if defined(__x86_64__)
  // This check has to come before the call below, since AVX2 instructions fault on a processor
  // without them.
  if (!keccak_f1600_x4_has_avx2()) GTEST_SKIP() << "this processor has no AVX2";
  std::mt19937_64 rng(256);
  for (int round = 0; round < 1000; ++round) {
    keccak_lanes_x4 vectorised = random_states(rng);
    keccak_lanes_x4 portable = vectorised;
    keccak_f1600_x4_avx2(vectorised);
    keccak_f1600_x4_portable(portable);
    ASSERT_EQ(vectorised, portable) << "round " << round;
  }
#else
  GTEST_SKIP() << "AVX2 is an x86-64 extension";
#endif
}

// Random part lists, mostly within one block as identifiers are, some
// longer; hash_x4 must give what hash gives for each list, at every length.
TEST(keccak_x4, hash_x4_gives_four_single_hashes) {
  std::mt19937_64 rng(72);
  for (int round = 0; round < 500; ++round) {
    std::array<std::vector<std::string>, kHashWays> parts;
    std::array<std::vector<std::string_view>, kHashWays> views;
    hash_x4_parts lists;
    const std::size_t longest_part = round % 5 == 0 ? 80 : 18;
    for (std::size_t way = 0; way < kHashWays; ++way) {
      // Zero to four parts, so empty lists occur, and the four lists of one call usually differ in
      // shape.
      parts[way].resize(rng() % 5);
      for (auto& part : parts[way]) {
        // The remainder stays below the bound: parts reach 17 bytes in most rounds and 79 in every
        // fifth, or 68 and 316 bytes for a full list of four.
        part.resize(rng() % longest_part);
        for (char& c : part) c = static_cast<char>(rng());
      }
      // The views point into the strings of parts, so they are taken only once those are filled,
      // and parts must stay unchanged until both hashes are done.
      views[way].assign(parts[way].begin(), parts[way].end());
      lists[way] = views[way];
    }
    // Every third round asks for the largest 16-bit length, the others for 0 to 101.
    const auto length = static_cast<std::uint16_t>(round % 3 == 0 ? 65535 : rng() % 102);

    const std::array<std::string, kHashWays> texts = hash_x4(lists, length);
    for (std::size_t way = 0; way < kHashWays; ++way) {
      ASSERT_EQ(texts[way], hash(lists[way], length)) << "round " << round << ", way " << way;
    }
  }
}

}  // namespace
}  // namespace zavrik::idgen
