// What the pool tests share: counts of the indexes a loop ran and a meeting
// of all workers.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "pool/pool.h"
#include "pool/stretches.h"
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
// mean that some worker never came. The time limit only keeps a broken pool
// from hanging the run, and is no measure of speed.
inline std::map<std::thread::id, worker_seen> meet_all_workers(thread_pool& pool) {
  std::mutex mutex;
  std::condition_variable arrived;
  std::map<std::thread::id, worker_seen> seen;
  const std::size_t threads = pool.thread_count();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto task = [&](uint64_t) {
    std::unique_lock lock(mutex);
    if (seen.count(std::this_thread::get_id()) == 0) {
      std::array<char, 16> name{};
      pthread_getname_np(pthread_self(), name.data(), name.size());
      seen[std::this_thread::get_id()] = {name.data(), thread_identity_number()};
      arrived.notify_all();
    }
    arrived.wait_until(lock, deadline, [&] { return seen.size() == threads; });
  };
  pool.for_each_index(0, threads * kStretchesPerWorker * kMinStretchLength, task);
  return seen;
}

}  // namespace
}  // namespace zavrik::pool
