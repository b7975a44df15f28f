#include "pool/pool.h"

#include <dlfcn.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <map>
#include <mutex>
#include <ostream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <vector>

#include "pool/global_pool.h"
#include "pool/pool_size.h"
#include "pool/stretches.h"
#include "support/panic.h"
#include "support/thread_identity.h"

// The forked-child tests start threads in a child of a threaded process, which
// ThreadSanitizer refuses unless told otherwise. The child does nothing that
// the parent's threads could have left half done.
#if defined(__SANITIZE_THREAD__)
extern "C" __attribute__((visibility("default"))) const char* __tsan_default_options() {
  return "die_after_fork=0";
}
#endif

// A thread that cannot be started, on demand: once thread_starts_before_refusal
// starts have gone through, the next one fails with EAGAIN, as when the
// process is out of threads; -1 lets every start through. It also counts the
// threads whose start routine is running. Exported, so that it stands in for
// the C library's pthread_create wherever it is called.
namespace {
std::atomic<int> thread_starts_before_refusal{-1};
std::atomic<int> thread_start_attempts{0};
std::atomic<int> threads_running{0};

struct counted_start {
  void* (*start)(void*);
  void* argument;
};

void* run_counted(void* raw) {
  const counted_start start = *static_cast<counted_start*>(raw);
  delete static_cast<counted_start*>(raw);
  ++threads_running;
  void* result = start.start(start.argument);
  --threads_running;
  return result;
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_create(
    pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
  using create_fn = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  static const auto real = reinterpret_cast<create_fn>(dlsym(RTLD_NEXT, "pthread_create"));
  ++thread_start_attempts;
  int left = thread_starts_before_refusal.load();
  while (left >= 0) {
    if (thread_starts_before_refusal.compare_exchange_weak(left, left - 1)) {
      if (left == 0) return EAGAIN;
      break;
    }
  }
  auto* counted = new counted_start{start, argument};
  const int error = real(thread, attributes, run_counted, counted);
  if (error != 0) delete counted;
  return error;
}

namespace zavrik::pool {

void PrintTo(const index_range& r, std::ostream* os) {
  *os << "[" << r.begin << ", " << r.end << ")";
}

namespace {

using std::uint64_t;

// ---------------------------------------------------------------- the splitter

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
        plan_case{0, 1, 4, kMinStretchLength, 1, 1},
        plan_case{0, 2, 8, kMinStretchLength, 1, 1},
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

// ---------------------------------------------------------------- helpers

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

void expect_each_once(const run_counts& counts) {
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
std::map<std::thread::id, worker_seen> meet_all_workers(thread_pool& pool) {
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

// Runs body in a forked child and returns its exit code: 0 for success, the
// body's own code for a failure it found, 100 for an exception.
int in_child(const std::function<int()>& body) {
  const pid_t child = fork();
  if (child == 0) {
    int code = 100;
    try {
      code = body();
    } catch (...) {
    }
    _exit(code);
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, 0), child);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}

// ---------------------------------------------------------------- the loop

class ThreadPoolLoop : public ::testing::TestWithParam<std::tuple<std::size_t, uint64_t>> {};

TEST_P(ThreadPoolLoop, RunsEveryIndexExactlyOnceOnTheWorkers) {
  const auto [threads, count] = GetParam();
  thread_pool pool(threads);
  run_counts counts(count);
  auto task = [&](uint64_t i) { counts.record(i); };
  pool.for_each_index(0, count, task);
  expect_each_once(counts);
}

constexpr uint64_t L = kMinStretchLength;

INSTANTIATE_TEST_SUITE_P(
    Sizes, ThreadPoolLoop,
    ::testing::Combine(::testing::Values<std::size_t>(1, 2, 3, 8, 33),
                       ::testing::Values<uint64_t>(1, 2, L - 1, L, L + 1, 4 * L * 3 + 5, 100003)),
    [](const auto& info) {
      return "T" + std::to_string(std::get<0>(info.param)) + "_n" +
             std::to_string(std::get<1>(info.param));
    });

TEST(ThreadPool, EmptyRangeReturnsWithoutRunningAnything) {
  thread_pool pool(2);
  bool ran = false;
  auto task = [&](uint64_t) { ran = true; };
  pool.for_each_index(7, 7, task);
  EXPECT_FALSE(ran);
}

TEST(ThreadPool, RangeNotStartingAtZeroRunsOnlyItsIndexes) {
  thread_pool pool(3);
  const uint64_t first = kMax - 1000;
  run_counts counts(1000);
  auto task = [&](uint64_t i) { counts.record(i - first); };
  pool.for_each_index(first, kMax, task);
  expect_each_once(counts);
}

TEST(ThreadPool, ZeroThreadsMeansOne) {
  thread_pool pool(0);
  EXPECT_EQ(pool.thread_count(), 1u);
  run_counts counts(100);
  auto task = [&](uint64_t i) { counts.record(i); };
  pool.for_each_index(0, 100, task);
  expect_each_once(counts);
}

// Many loops of changing sizes in a row: a worker that is slow to leave one
// loop must never take indexes of the next, nor run them with the old task.
TEST(ThreadPool, ReusedForManyLoopsOfChangingSize) {
  thread_pool pool(4);
  for (uint64_t round = 0; round < 300; ++round) {
    const uint64_t count = (round * 37) % 700;
    run_counts counts(count);
    auto task = [&](uint64_t i) { counts.record(i); };
    pool.for_each_index(0, count, task);
    expect_each_once(counts);
    if (HasFatalFailure()) return;
  }
}

// The output is plain memory, as the bulk generator's is: writes made on
// the workers must be visible to the caller once the loop returns.
TEST(ThreadPool, WorkersWritesAreVisibleToTheCallerAfterTheLoop) {
  thread_pool pool(4);
  const uint64_t count = 20000;
  std::vector<std::string> out(count);
  auto task = [&](uint64_t i) { out[i] = "entry " + std::to_string(i * i); };
  pool.for_each_index(0, count, task);
  for (uint64_t i = 0; i < count; ++i) ASSERT_EQ(out[i], "entry " + std::to_string(i * i));
}

// A stretch body sees ascending, disjoint stretches that cover the range.
TEST(ThreadPool, StretchBodyGetsDisjointStretchesCoveringTheRange) {
  thread_pool pool(3);
  struct context {
    std::mutex mutex;
    std::vector<index_range> stretches;
  } ctx;
  pool.run(0, 5000,
           [](void* c, uint64_t lo, uint64_t hi) {
             auto& x = *static_cast<context*>(c);
             std::lock_guard lock(x.mutex);
             x.stretches.push_back({lo, hi});
           },
           &ctx);
  std::sort(ctx.stretches.begin(), ctx.stretches.end(),
            [](const index_range& a, const index_range& b) { return a.begin < b.begin; });
  uint64_t next = 0;
  for (const index_range& s : ctx.stretches) {
    EXPECT_EQ(s.begin, next);
    EXPECT_LT(s.begin, s.end);
    EXPECT_LE(s.size(), stretch_plan(0, 5000, 3).stretch_length());
    next = s.end;
  }
  EXPECT_EQ(next, 5000u);
}

// The worker holding the first stretch is held until every index outside
// that stretch has run. That can only happen if the others take over the
// rest of its share.
TEST(ThreadPool, WorkersTakeOverTheShareOfABlockedWorker) {
  for (const std::size_t threads : {2, 4}) {
    thread_pool pool(threads);
    const uint64_t count = threads * kStretchesPerWorker * kMinStretchLength;
    const uint64_t held_stretch = stretch_plan(0, count, threads).stretch_length();
    std::mutex mutex;
    std::condition_variable progressed;
    uint64_t done_outside = 0;
    bool released = false;
    auto task = [&](uint64_t i) {
      std::unique_lock lock(mutex);
      if (i == 0) {
        released = progressed.wait_for(lock, std::chrono::seconds(30),
                                       [&] { return done_outside == count - held_stretch; });
      } else if (i >= held_stretch) {
        ++done_outside;
        progressed.notify_all();
      }
    };
    pool.for_each_index(0, count, task);
    EXPECT_TRUE(released) << threads << " threads";
  }
}

TEST(ThreadPool, EveryWorkerIsNamedAndNumberedInStartOrder) {
  thread_pool pool(3);
  const auto seen = meet_all_workers(pool);
  ASSERT_EQ(seen.size(), 3u);
  std::map<std::string, uint64_t> identity_by_name;
  for (const auto& [id, worker] : seen) identity_by_name[worker.os_name] = worker.identity;
  ASSERT_EQ(identity_by_name.size(), 3u);
  const uint64_t first = identity_by_name["zavrik-w0"];
  EXPECT_NE(first, 0u);
  EXPECT_EQ(identity_by_name["zavrik-w1"], first + 1);
  EXPECT_EQ(identity_by_name["zavrik-w2"], first + 2);
}

// ---------------------------------------------------------------- failures

TEST(ThreadPool, FailingTaskIsRethrownAfterTheOtherStretchesFinish) {
  thread_pool pool(4);
  const uint64_t count = 10000;
  const uint64_t failing = 4321;
  run_counts counts(count);
  auto task = [&](uint64_t i) {
    if (i == failing) throw std::runtime_error("index 4321 failed");
    counts.record(i);
  };
  try {
    pool.for_each_index(0, count, task);
    FAIL() << "the failure was swallowed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "index 4321 failed");
  }
  // Only the failing stretch stops: what did not run is the failing index
  // and the rest of its stretch, and nothing ran twice.
  uint64_t skipped_end = failing + 1;
  while (skipped_end < count && counts.times[skipped_end].load() == 0) ++skipped_end;
  EXPECT_LE(skipped_end - failing, stretch_plan(0, count, 4).stretch_length());
  for (uint64_t i = 0; i < count; ++i) {
    if (i >= failing && i < skipped_end) continue;
    ASSERT_EQ(counts.times[i].load(), 1u) << "index " << i;
  }

  // No worker ended because of it, and the next loop reports nothing old.
  EXPECT_EQ(meet_all_workers(pool).size(), 4u);
  run_counts again(count);
  auto fine = [&](uint64_t i) { again.record(i); };
  pool.for_each_index(0, count, fine);
  expect_each_once(again);
}

TEST(ThreadPool, OfManyFailuresExactlyOneReachesTheCaller) {
  thread_pool pool(4);
  const uint64_t count = 5000;
  auto task = [](uint64_t i) {
    if (i % 3 == 0) throw std::runtime_error(std::to_string(i));
  };
  try {
    pool.for_each_index(0, count, task);
    FAIL() << "no failure reached the caller";
  } catch (const std::runtime_error& e) {
    const uint64_t index = std::stoull(e.what());
    EXPECT_EQ(index % 3, 0u);
    EXPECT_LT(index, count);
  }
  bool ran = false;
  auto fine = [&](uint64_t) { ran = true; };
  EXPECT_NO_THROW(pool.for_each_index(0, 2, fine));
  EXPECT_TRUE(ran);
}

TEST(ThreadPool, ThreadThatCannotStartFailsTheConstructorAndEndsTheOthers) {
  const int before = threads_running.load();
  const int attempts_before = thread_start_attempts.load();
  thread_starts_before_refusal = 3;
  try {
    thread_pool pool(4);
    FAIL() << "the pool started without its fourth worker";
  } catch (const std::system_error& e) {
    EXPECT_EQ(e.code(), std::errc::resource_unavailable_try_again);
  }
  EXPECT_EQ(thread_start_attempts.load(), attempts_before + 4);
  // The three workers that did start were told to end and joined.
  EXPECT_EQ(threads_running.load(), before);
}

// ---------------------------------------------------------------- global pool

TEST(GlobalPool, IsBuiltOnceEvenWhenFirstDemandsRace) {
  EXPECT_EQ(in_child([] {
              setenv(kThreadsSetting, "3", 1);
              std::vector<thread_pool*> seen(8);
              std::vector<std::thread> callers;
              for (auto& slot : seen) callers.emplace_back([&slot] { slot = &global_pool(); });
              for (auto& caller : callers) caller.join();
              for (thread_pool* p : seen) {
                if (p != seen[0]) return 1;
              }
              if (seen[0]->thread_count() != 3) return 2;
              // The setting is read once: changing it later changes nothing.
              setenv(kThreadsSetting, "5", 1);
              if (&global_pool() != seen[0] || global_pool().thread_count() != 3) return 3;
              return 0;
            }),
            0);
}

TEST(GlobalPool, ForkedChildBuildsAndUsesItsOwnPool) {
  thread_pool& parent_pool = global_pool();
  run_counts counts(1000);
  auto task = [&](uint64_t i) { counts.record(i); };
  parent_pool.for_each_index(0, 1000, task);
  expect_each_once(counts);

  const int child_result = in_child([&parent_pool] {
    thread_pool& child_pool = global_pool();
    if (&child_pool == &parent_pool) return 1;
    std::vector<std::uint32_t> times(1000);
    auto child_task = [&](uint64_t i) { ++times[i]; };
    child_pool.for_each_index(0, 1000, child_task);
    for (std::uint32_t t : times) {
      if (t != 1) return 2;
    }
    return 0;
  });
  EXPECT_EQ(child_result, 0);
  // The parent's pool is untouched by the child.
  EXPECT_EQ(&global_pool(), &parent_pool);
}

TEST(GlobalPool, FailedBuildIsFinalAndNamesTheCause) {
  EXPECT_EQ(in_child([] {
              setenv(kThreadsSetting, "4", 1);
              thread_starts_before_refusal = 2;
              thread_start_attempts = 0;
              const std::string expected =
                  std::string(kPoolNotInitialized) + ": " + std::strerror(EAGAIN);
              for (int call = 0; call < 2; ++call) {
                try {
                  global_pool();
                  return 1 + call;
                } catch (const panic_error& e) {
                  if (e.what() != expected) return 3;
                }
              }
              // Three starts for the first call, the last one refused; the
              // second call did not try again.
              return thread_start_attempts.load() == 3 ? 0 : 4;
            }),
            0);
}

}  // namespace
}  // namespace zavrik::pool
