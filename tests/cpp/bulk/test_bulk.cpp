// The bulk generator on the process's pool: every entry made once, in its
// place, by cuid, with failures and impossible sizes refused up front.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <set>
#include <string>

#include "bulk/n_cuid.h"
#include "helpers/cpu_paths.h"
#include "support/panic.h"

namespace zavrik {
namespace {

class BulkCounts : public testing::TestWithParam<std::uint64_t> {};

// On every path: in fours where the path hashes four at once, one by one
// elsewhere.
TEST_P(BulkCounts, EveryEntryIsADistinctIdentifierOfTheLength) {
  const std::uint64_t count = GetParam();
  crypto::on_every_cpu_path([count](crypto::cpu_path) {
    const bulk::cuid_block block = bulk::n_cuid(count, 24);
    ASSERT_EQ(block.size(), count);
    std::set<std::string> texts;
    for (std::uint64_t i = 0; i < count; ++i) {
      const std::string_view text = block[i];
      ASSERT_EQ(text.size(), 24u);
      ASSERT_TRUE(text[0] >= 'a' && text[0] <= 'z');
      texts.emplace(text);
    }
    EXPECT_EQ(texts.size(), count);
  });
}

// 0 and 1 stay off the workers; around 16 the chunks change; 4 at a
// time leaves a remainder for most counts.
INSTANTIATE_TEST_SUITE_P(Sizes, BulkCounts,
                         testing::Values(0, 1, 2, 3, 5, 15, 16, 17, 1001, 50000));

TEST(BulkLengths, FollowTheIdentifierRules) {
  for (const std::uint16_t len : {0, 1, 2, 25, 26, 90, 101, 102, 65535}) {
    const bulk::cuid_block block = bulk::n_cuid(64, len);
    for (std::uint64_t i = 0; i < block.size(); ++i) {
      const std::size_t size = block[i].size();
      if (len >= 1 && len <= 90) {
        ASSERT_EQ(size, len);
      } else {
        ASSERT_GE(size, 2u);
        ASSERT_LE(size, 101u);
      }
    }
  }
}

TEST(BulkCapacity, TooManyEntriesFailBeforeAnythingIsMade) {
  try {
    bulk::n_cuid(std::numeric_limits<std::uint64_t>::max(), 24);
    FAIL() << "no failure";
  } catch (const support::panic_error& failure) {
    EXPECT_STREQ(failure.what(), "capacity overflow");
  }
}

TEST(BulkShares, SeeTheSameIdentifiers) {
  const bulk::cuid_block block = bulk::n_cuid(100, 12);
  const bulk::cuid_block copy = block.share();
  ASSERT_EQ(copy.size(), block.size());
  for (std::uint64_t i = 0; i < block.size(); ++i) ASSERT_EQ(copy[i], block[i]);
}

}  // namespace
}  // namespace zavrik
