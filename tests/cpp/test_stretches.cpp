// The splitter: how a loop's range is cut into stretches and dealt out as
// the workers' shares.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <ostream>

#include "helpers/pool_helpers.h"
#include "pool/stretches.h"

namespace zavrik::pool {
namespace {

// Shares must tile the range in order, with no gap and no overlap, be made
// of whole stretches (but the last), and differ by at most one stretch.
void expect_shares_tile(const stretch_plan& plan, uint64_t first, uint64_t last) {
  uint64_t expected_begin = first;
  uint64_t shortest = std::numeric_limits<uint64_t>::max();
  uint64_t longest = 0;
  for (std::size_t k = 0; k < plan.share_count(); ++k) {
    const index_range share = plan.share(k);
    EXPECT_EQ(share.begin, expected_begin) << "share " << k;
    EXPECT_FALSE(share.empty()) << "share " << k;
    EXPECT_EQ((share.begin - first) % plan.stretch_length(), 0u) << "share " << k;
    expected_begin = share.end;
    if (share.end != last) {
      shortest = std::min(shortest, share.size());
      longest = std::max(longest, share.size());
    }
  }
  EXPECT_EQ(expected_begin, last);
  if (longest > 0) {
    EXPECT_LE(longest - shortest, plan.stretch_length());
  }
}

struct plan_case {
  uint64_t first;
  uint64_t last;
  std::size_t workers;
  uint64_t stretch_length;
  uint64_t stretch_count;
  std::size_t share_count;
};

void PrintTo(const plan_case& c, std::ostream* os) {
  *os << "[" << c.first << ", " << c.last << ") over " << c.workers << " workers";
}

class PoolStretchPlanCase : public ::testing::TestWithParam<plan_case> {};

TEST_P(PoolStretchPlanCase, CutsIntoStretchesAndDealsContiguousShares) {
  const plan_case& c = GetParam();
  const stretch_plan plan(c.first, c.last, c.workers);
  EXPECT_EQ(plan.size(), c.last - c.first);
  EXPECT_EQ(plan.stretch_length(), c.stretch_length);
  EXPECT_EQ(plan.stretch_count(), c.stretch_count);
  EXPECT_EQ(plan.share_count(), c.share_count);
  expect_shares_tile(plan, c.first, c.last);
}

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

INSTANTIATE_TEST_SUITE_P(
    Ranges, PoolStretchPlanCase,
    ::testing::Values(
        // Empty: nothing to deal.
        plan_case{0, 0, 4, kMinStretchLength, 0, 0},
        // Fewer indexes than one minimum stretch: one share, one worker.
        plan_case{0, 1, 4, kMinStretchLength, 1, 1}, plan_case{0, 2, 8, kMinStretchLength, 1, 1},
        plan_case{0, kMinStretchLength, 8, kMinStretchLength, 1, 1},
        plan_case{0, kMinStretchLength + 1, 8, kMinStretchLength, 2, 2},
        // Exactly the minimum length, a few per worker.
        plan_case{0, 2 * kStretchesPerWorker * kMinStretchLength, 2, kMinStretchLength,
                  2 * kStretchesPerWorker, 2},
        // Long enough that stretches grow: 12 stretches of ceil(1000 / 12).
        plan_case{0, 1000, 3, 84, 12, 3},
        // Offsets carry through; 7 stretches over 3 shares as 3, 2, 2.
        plan_case{1000, 1000 + 7 * kMinStretchLength, 3, kMinStretchLength, 7, 3},
        // A single worker takes it all in one share.
        plan_case{5, 100005, 1, 25000, 4, 1},
        // The whole 64-bit space, without overflow.
        plan_case{0, kMax, 65535, kMax / (65535 * kStretchesPerWorker) + 1,
                  65535 * kStretchesPerWorker, 65535},
        plan_case{1, kMax, 1, kMax / 4 + 1, 4, 1}));

TEST(PoolStretchPlan, SharesOfUnevenStretchCountAreLongestFirst) {
  const stretch_plan plan(0, 7 * kMinStretchLength, 3);
  EXPECT_EQ(plan.share(0), (index_range{0, 3 * kMinStretchLength}));
  EXPECT_EQ(plan.share(1), (index_range{3 * kMinStretchLength, 5 * kMinStretchLength}));
  EXPECT_EQ(plan.share(2), (index_range{5 * kMinStretchLength, 7 * kMinStretchLength}));
}

TEST(PoolStretchPlan, NextStretchIsOneLengthFromTheFrontOrWhatIsLeft) {
  const stretch_plan plan(0, 1000, 3);  // length 84
  EXPECT_EQ(plan.next_stretch({10, 500}), (index_range{10, 94}));
  EXPECT_EQ(plan.next_stretch({10, 94}), (index_range{10, 94}));
  EXPECT_EQ(plan.next_stretch({10, 11}), (index_range{10, 11}));
  EXPECT_EQ(plan.next_stretch({kMax - 3, kMax}), (index_range{kMax - 3, kMax}));
}

}  // namespace
}  // namespace zavrik::pool
