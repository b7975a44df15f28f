// The partition of a loop's range: chunks, dealt out as the workers'
// partitions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>

#include "helpers/pool_helpers.h"
#include "pool/partition.h"

namespace zavrik::pool {
namespace {

// Partitions must tile the range in order, with no gap and no overlap, be
// made of whole chunks (but the last), and differ by at most one chunk.
void expect_partitions_tile(const range_partition& plan, uint64_t first, uint64_t last) {
  uint64_t expected_begin = first;
  uint64_t shortest = std::numeric_limits<uint64_t>::max();
  uint64_t longest = 0;
  for (std::size_t k = 0; k < plan.partition_count(); ++k) {
    const index_range part = plan.partition(k);
    EXPECT_EQ(part.begin, expected_begin) << "partition " << k;
    EXPECT_FALSE(part.empty()) << "partition " << k;
    EXPECT_EQ((part.begin - first) % plan.chunk_length(), 0u) << "partition " << k;
    expected_begin = part.end;
    if (part.end != last) {
      shortest = std::min(shortest, part.size());
      longest = std::max(longest, part.size());
    }
  }
  EXPECT_EQ(expected_begin, last);
  if (longest > 0) {
    EXPECT_LE(longest - shortest, plan.chunk_length());
  }
}

struct plan_case {
  uint64_t first;
  uint64_t last;
  std::size_t workers;
  uint64_t chunk_length;
  uint64_t chunk_count;
  std::size_t partition_count;
};

void PrintTo(const plan_case& c, std::ostream* os) {
  *os << "[" << c.first << ", " << c.last << ") over " << c.workers << " workers";
}

class PoolPartitionCase : public ::testing::TestWithParam<plan_case> {};

TEST_P(PoolPartitionCase, CutsIntoChunksAndDealsContiguousPartitions) {
  const plan_case& c = GetParam();
  const range_partition plan(c.first, c.last, c.workers);
  EXPECT_EQ(plan.size(), c.last - c.first);
  EXPECT_EQ(plan.chunk_length(), c.chunk_length);
  EXPECT_EQ(plan.chunk_count(), c.chunk_count);
  EXPECT_EQ(plan.partition_count(), c.partition_count);
  expect_partitions_tile(plan, c.first, c.last);
}

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(Ranges, PoolPartitionCase,
                         ::testing::Values(
                             // Empty: nothing to deal.
                             plan_case{0, 0, 4, kMinChunkLength, 0, 0},
                             // Fewer indexes than one minimum chunk: one partition, one worker.
                             plan_case{0, 1, 4, kMinChunkLength, 1, 1},
                             plan_case{0, 2, 8, kMinChunkLength, 1, 1},
                             plan_case{0, kMinChunkLength, 8, kMinChunkLength, 1, 1},
                             plan_case{0, kMinChunkLength + 1, 8, kMinChunkLength, 2, 2},
                             // Exactly the minimum length, a few per worker.
                             plan_case{0, 2 * kChunksPerWorker * kMinChunkLength, 2,
                                       kMinChunkLength, 2 * kChunksPerWorker, 2},
                             // Long enough that chunks grow: 12 chunks of ceil(1000 / 12).
                             plan_case{0, 1000, 3, 84, 12, 3},
                             // Offsets carry through; 7 chunks over 3 partitions as 3, 2, 2.
                             plan_case{1000, 1000 + 7 * kMinChunkLength, 3, kMinChunkLength, 7, 3},
                             // A single worker takes it all in one partition.
                             plan_case{5, 100005, 1, 25000, 4, 1},
                             // The whole 64-bit space, without overflow.
                             plan_case{0, kMax, 65535, kMax / (65535 * kChunksPerWorker) + 1,
                                       65535 * kChunksPerWorker, 65535},
                             plan_case{1, kMax, 1, kMax / 4 + 1, 4, 1}));

TEST(PoolPartition, PartitionsOfUnevenChunkCountAreLongestFirst) {
  const range_partition plan(0, 7 * kMinChunkLength, 3);
  EXPECT_EQ(plan.partition(0), (index_range{0, 3 * kMinChunkLength}));
  EXPECT_EQ(plan.partition(1), (index_range{3 * kMinChunkLength, 5 * kMinChunkLength}));
  EXPECT_EQ(plan.partition(2), (index_range{5 * kMinChunkLength, 7 * kMinChunkLength}));
}

TEST(PoolPartition, NextChunkIsOneLengthFromTheFrontOrWhatIsLeft) {
  const range_partition plan(0, 1000, 3);  // length 84
  EXPECT_EQ(plan.next_chunk({10, 500}), (index_range{10, 94}));
  EXPECT_EQ(plan.next_chunk({10, 94}), (index_range{10, 94}));
  EXPECT_EQ(plan.next_chunk({10, 11}), (index_range{10, 11}));
  EXPECT_EQ(plan.next_chunk({kMax - 3, kMax}), (index_range{kMax - 3, kMax}));
}

}  // namespace
}  // namespace zavrik::pool
