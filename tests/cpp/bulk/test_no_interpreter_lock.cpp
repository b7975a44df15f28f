// What the free-threaded module does from many threads at once, with no
// interpreter lock to serialise them: single and bulk identifiers, records
// made on one thread and destroyed on another, and first-use making of a
// kept value. Run under ThreadSanitizer (ZAVRIK_SANITIZE=thread) these find
// data races; everywhere they check that nothing is lost or made twice.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <barrier>
#include <cstdint>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "bulk/n_cuid.h"
#include "idgen/cuid.h"
#include "support/publish_once.h"

namespace zavrik {
namespace {

constexpr int kThreads = 16;

// Runs body(k) on kThreads threads that start together.
template <class Body>
void on_all_threads(Body body) {
  std::barrier start(kThreads);
  std::vector<std::thread> threads;
  for (int k = 0; k < kThreads; ++k) {
    threads.emplace_back([&, k] {
      start.arrive_and_wait();
      body(k);
    });
  }
  for (std::thread& t : threads) t.join();
}

TEST(NoInterpreterLock, SingleAndBulkIdentifiersAtOnceAreAllDistinct) {
  constexpr int kSingles = 2000;
  constexpr std::uint64_t kBulk = 3000;
  std::vector<std::vector<std::string>> made(kThreads);
  on_all_threads([&](int k) {
    // Half the threads make single identifiers, half submit bulk calls to
    // the one pool, which runs one loop at a time.
    if (k % 2 == 0) {
      for (int i = 0; i < kSingles; ++i) made[k].push_back(idgen::cuid(24));
    } else {
      for (int round = 0; round < 3; ++round) {
        const bulk::cuid_block block = bulk::n_cuid(kBulk, 24);
        ASSERT_EQ(block.size(), kBulk);
        for (std::uint64_t i = 0; i < block.size(); ++i) made[k].emplace_back(block[i]);
      }
    }
  });
  std::set<std::string> all;
  std::size_t total = 0;
  for (const auto& texts : made) {
    for (const std::string& text : texts) {
      ASSERT_EQ(text.size(), 24u);
      all.insert(text);
      ++total;
    }
  }
  EXPECT_EQ(total, std::size_t{kThreads / 2} * (kSingles + 3 * kBulk));
  EXPECT_EQ(all.size(), total);
}

TEST(NoInterpreterLock, BlocksMadeOnOneThreadAreFreedOnAnother) {
  // A result object may be freed by whichever thread drops its last
  // reference: each thread makes blocks and hands them to its neighbour.
  std::vector<std::vector<bulk::cuid_block>> handed(kThreads);
  std::barrier made(kThreads);
  on_all_threads([&](int k) {
    for (int i = 0; i < 8; ++i) handed[(k + 1) % kThreads].push_back(bulk::n_cuid(64, 12));
    made.arrive_and_wait();
    for (const bulk::cuid_block& block : handed[k]) EXPECT_EQ(block[63].size(), 12u);
    handed[k].clear();
  });
}

TEST(NoInterpreterLock, FirstUseMakesOneKeptValueForEveryThread) {
  for (int trial = 0; trial < 20; ++trial) {
    support::publish_once<int> cell;
    std::atomic<int> made{0};
    std::atomic<int> dropped{0};
    std::array<int*, kThreads> seen{};
    on_all_threads([&](int k) {
      seen[k] = cell.get_or_make(
          [&] {
            made.fetch_add(1);
            return new int(k);
          },
          [&](int* lost) {
            dropped.fetch_add(1);
            delete lost;
          });
    });
    ASSERT_NE(seen[0], nullptr);
    for (int* value : seen) EXPECT_EQ(value, seen[0]);
    EXPECT_EQ(cell.get(), seen[0]);
    // Every value made but the kept one was given back.
    EXPECT_EQ(made.load() - dropped.load(), 1);
    delete cell.get();
  }
}

TEST(NoInterpreterLock, AFailedMakingKeepsNothingAndTheNextTriesAgain) {
  support::publish_once<int> cell;
  EXPECT_EQ(cell.get_or_make([] { return static_cast<int*>(nullptr); }, [](int*) {}), nullptr);
  EXPECT_EQ(cell.get(), nullptr);
  int value = 7;
  EXPECT_EQ(cell.get_or_make([&] { return &value; }, [](int*) {}), &value);
}

// The collector can run Python code inside the making of a type, and that
// code can need the same type: the inner making stores first and stays, and
// the outer one's value, or its failure, is given back.
TEST(NoInterpreterLock, AMakingThatReentersKeepsTheInnerValue) {
  for (const bool outer_fails : {false, true}) {
    SCOPED_TRACE(outer_fails ? "outer making fails" : "outer making succeeds");
    support::publish_once<int> cell;
    int inner = 1;
    int outer = 2;
    std::vector<int*> dropped;
    const auto drop = [&](int* lost) { dropped.push_back(lost); };
    int* kept = cell.get_or_make(
        [&] {
          EXPECT_EQ(cell.get_or_make([&] { return &inner; }, drop), &inner);
          return outer_fails ? nullptr : &outer;
        },
        drop);
    EXPECT_EQ(kept, &inner);
    EXPECT_EQ(cell.get(), &inner);
    EXPECT_EQ(dropped, std::vector<int*>{outer_fails ? nullptr : &outer});
  }
}

}  // namespace
}  // namespace zavrik
