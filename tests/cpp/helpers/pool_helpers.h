// What the pool tests share: counts of the indexes a loop ran, a deadline for
// a loop, and a meeting of all workers.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pool/partition.h"
#include "pool/pool.h"
#include "support/thread_identity.h"

namespace zavrik::pool {

inline void PrintTo(const index_range& r, std::ostream* os) {
  *os << "[" << r.begin << ", " << r.end << ")";
}

namespace {

using std::uint64_t;

// How many times each index of a loop ran, and whether any ran on the caller.
struct run_counts {
  explicit run_counts(uint64_t n) : times(n) {}
  std::vector<std::atomic<std::uint32_t>> times;
  std::atomic<bool> ran_on_caller{false};
  std::thread::id caller = std::this_thread::get_id();

  void record(uint64_t i) {
    times[i].fetch_add(1, std::memory_order_relaxed);
    if (std::this_thread::get_id() == caller) ran_on_caller = true;
  }
};

// A deadline of its own for what a test does with a pool, alive from its
// making to its end. A pool that skips an index never returns from the loop,
// and one that runs an index twice may not either, or may keep a worker
// busy so that the pool's destructor, which waits for every worker, never
// returns; the test would wait for ctest's limit and end with no word of
// why. Made before the pool (and after what its tasks touch), it covers the
// pool's end too. Past the deadline this fails the test, saying which
// indexes have run how often (given the counts), and ends the test binary,
// since the loop cannot be called back. The limit is no measure of speed:
// every loop of these tests takes well under a second.
class loop_deadline {
 public:
  explicit loop_deadline(const run_counts* counts = nullptr,
                         std::chrono::seconds limit = std::chrono::seconds(20))
      : watcher_([this, counts, limit] {
          std::unique_lock lock(mutex_);
          if (ended_.wait_for(lock, limit, [this] { return over_; })) return;
          ADD_FAILURE() << "the loop or its pool did not end within " << limit.count() << " s"
                        << (counts != nullptr ? ": " + tally(*counts) : std::string());
          std::fflush(stdout);
          std::_Exit(1);
        }) {}
  loop_deadline(const loop_deadline&) = delete;
  loop_deadline& operator=(const loop_deadline&) = delete;
  ~loop_deadline() {
    {
      std::lock_guard lock(mutex_);
      over_ = true;
    }
    ended_.notify_one();
    watcher_.join();
  }

 private:
  static std::string tally(const run_counts& counts) {
    uint64_t never = 0, twice = 0, first_never = 0, first_twice = 0;
    for (uint64_t i = 0; i < counts.times.size(); ++i) {
      const std::uint32_t t = counts.times[i].load(std::memory_order_relaxed);
      if (t == 0 && never++ == 0) first_never = i;
      if (t > 1 && twice++ == 0) first_twice = i;
    }
    std::string text = std::to_string(never) + " of the " + std::to_string(counts.times.size()) +
                       " indexes have not run";
    if (never > 0) text += " (the first: " + std::to_string(first_never) + ")";
    text += ", " + std::to_string(twice) + " ran more than once";
    if (twice > 0) text += " (the first: " + std::to_string(first_twice) + ")";
    return text;
  }

  std::mutex mutex_;
  std::condition_variable ended_;
  bool over_ = false;
  std::thread watcher_;  // last: it starts once the rest is made
};

inline void expect_each_once(const run_counts& counts) {
  for (uint64_t i = 0; i < counts.times.size(); ++i) {
    ASSERT_EQ(counts.times[i].load(), 1u) << "index " << i;
  }
  EXPECT_FALSE(counts.ran_on_caller.load());
}

// What tasks saw of the worker that ran them.
struct worker_seen {
  std::string os_name;
  uint64_t identity = 0;
};

// Runs a loop in which every task waits until every worker of the pool has
// run a task, and returns what each worker saw; fewer entries than workers
// mean that some worker never came. The time limit, well inside a
// loop_deadline's, only keeps a broken pool from hanging the run, and is no
// measure of speed.
inline std::map<std::thread::id, worker_seen> meet_all_workers(thread_pool& pool) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::map<std::thread::id, worker_seen> seen;
  const std::size_t threads = pool.thread_count();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  auto task = [&](uint64_t) {
    std::unique_lock lock(mutex);
    if (seen.count(std::this_thread::get_id()) == 0) {
      std::array<char, 16> name{};
      pthread_getname_np(pthread_self(), name.data(), name.size());
      seen[std::this_thread::get_id()] = {name.data(), support::thread_identity_number()};
      arrived.notify_all();
    }
    arrived.wait_until(lock, deadline, [&] { return seen.size() == threads; });
  };
  pool.for_each_index(0, threads * kChunksPerWorker * kMinChunkLength, task);
  return seen;
}

}  // namespace
}  // namespace zavrik::pool
