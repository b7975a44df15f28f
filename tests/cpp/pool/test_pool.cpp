// The fork-join loop of one pool: every index once, on the workers, idle
// workers taking over a blocked one's partition, and failures carried back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "helpers/pool_helpers.h"
#include "helpers/thread_starts.h"
#include "pool/partition.h"
#include "pool/pool.h"
#include "support/panic.h"

namespace zavrik::pool {
namespace {

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// ---------------------------------------------------------------- the loop

class ThreadPoolLoop : public ::testing::TestWithParam<std::tuple<std::size_t, uint64_t>> {};

TEST_P(ThreadPoolLoop, RunsEveryIndexExactlyOnceOnTheWorkers) {
  const auto [threads, count] = GetParam();
  run_counts counts(count);
  const loop_deadline deadline(&counts);
  thread_pool pool(threads);
  auto task = [&](uint64_t i) { counts.record(i); };
  pool.for_each_index(0, count, task);
  expect_each_once(counts);
}

constexpr uint64_t L = kMinChunkLength;

INSTANTIATE_TEST_SUITE_P(Sizes, ThreadPoolLoop,
                         ::testing::Combine(::testing::Values<std::size_t>(1, 2, 3, 8, 33),
                                            ::testing::Values<uint64_t>(1, 2, L - 1, L, L + 1,
                                                                        4 * L * 3 + 5, 100003)),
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
  const uint64_t first = kMax - 1000;
  run_counts counts(1000);
  const loop_deadline deadline(&counts);
  thread_pool pool(3);
  auto task = [&](uint64_t i) { counts.record(i - first); };
  pool.for_each_index(first, kMax, task);
  expect_each_once(counts);
}

TEST(ThreadPool, ZeroThreadsMeansOne) {
  run_counts counts(100);
  const loop_deadline deadline(&counts);
  thread_pool pool(0);
  EXPECT_EQ(pool.thread_count(), 1u);
  auto task = [&](uint64_t i) { counts.record(i); };
  pool.for_each_index(0, 100, task);
  expect_each_once(counts);
}

// Many loops of changing sizes in a row: a worker that is slow to leave one
// loop must never take indexes of the next, nor run them with the old task.
TEST(ThreadPool, ReusedForManyLoopsOfChangingSize) {
  const loop_deadline pool_deadline;
  thread_pool pool(4);
  for (uint64_t round = 0; round < 300; ++round) {
    const uint64_t count = (round * 37) % 700;
    run_counts counts(count);
    auto task = [&](uint64_t i) { counts.record(i); };
    const loop_deadline deadline(&counts);
    pool.for_each_index(0, count, task);
    expect_each_once(counts);
    if (HasFatalFailure()) return;
  }
}

// The output is plain memory, as the bulk generator's is: writes made on
// the workers must be visible to the caller once the loop returns.
TEST(ThreadPool, WorkersWritesAreVisibleToTheCallerAfterTheLoop) {
  const uint64_t count = 20000;
  std::vector<std::string> out(count);
  const loop_deadline deadline;
  thread_pool pool(4);
  auto task = [&](uint64_t i) { out[i] = "entry " + std::to_string(i * i); };
  pool.for_each_index(0, count, task);
  for (uint64_t i = 0; i < count; ++i) ASSERT_EQ(out[i], "entry " + std::to_string(i * i));
}

// A chunk body sees ascending, disjoint chunks that cover the range.
TEST(ThreadPool, ChunkBodyGetsDisjointChunksCoveringTheRange) {
  struct context {
    std::mutex mutex;
    std::vector<index_range> chunks;
  } ctx;
  const loop_deadline deadline;
  thread_pool pool(3);
  pool.run(
      0, 5000,
      [](void* c, uint64_t lo, uint64_t hi) {
        auto& x = *static_cast<context*>(c);
        std::lock_guard lock(x.mutex);
        x.chunks.push_back({lo, hi});
      },
      &ctx);
  std::sort(ctx.chunks.begin(), ctx.chunks.end(),
            [](const index_range& a, const index_range& b) { return a.begin < b.begin; });
  uint64_t next = 0;
  for (const index_range& s : ctx.chunks) {
    EXPECT_EQ(s.begin, next);
    EXPECT_LT(s.begin, s.end);
    EXPECT_LE(s.size(), range_partition(0, 5000, 3).chunk_length());
    next = s.end;
  }
  EXPECT_EQ(next, 5000u);
}

// The worker holding the first chunk is held until every index outside
// that chunk has run. That can only happen if the others steal the rest of
// its partition. It waits only while they make progress: when they stop
// short for a while, nobody is stealing the partition, and the test fails
// then, saying so, instead of waiting out a long limit.
TEST(ThreadPool, IdleWorkersStealThePartitionOfABlockedWorker) {
  constexpr auto kStall = std::chrono::seconds(3);
  for (const std::size_t threads : {2, 4}) {
    const uint64_t count = threads * kChunksPerWorker * kMinChunkLength;
    const uint64_t held_chunk = range_partition(0, count, threads).chunk_length();
    const uint64_t outside = count - held_chunk;
    std::mutex mutex;
    std::condition_variable progressed;
    uint64_t done_outside = 0;
    uint64_t done_when_released = 0;
    bool released = false;
    const loop_deadline deadline;
    thread_pool pool(threads);
    auto task = [&](uint64_t i) {
      std::unique_lock lock(mutex);
      if (i == 0) {
        uint64_t seen;
        do {
          seen = done_outside;
          progressed.wait_for(lock, kStall,
                              [&] { return done_outside != seen || done_outside == outside; });
        } while (done_outside != seen && done_outside != outside);
        done_when_released = done_outside;
        released = done_outside == outside;
      } else if (i >= held_chunk) {
        ++done_outside;
        progressed.notify_all();
      }
    };
    pool.for_each_index(0, count, task);
    EXPECT_TRUE(released) << threads << " threads: the others stopped after " << done_when_released
                          << " of the " << outside
                          << " indexes outside the held chunk, so no one stole its partition";
  }
}

TEST(ThreadPool, EveryWorkerIsNamedAndNumberedInStartOrder) {
  const loop_deadline deadline;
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

TEST(ThreadPool, FailingTaskIsRethrownAfterTheOtherChunksFinish) {
  const uint64_t count = 10000;
  const uint64_t failing = 4321;
  run_counts counts(count);
  run_counts again(count);
  const loop_deadline pool_deadline;
  thread_pool pool(4);
  auto task = [&](uint64_t i) {
    if (i == failing) throw std::runtime_error("index 4321 failed");
    counts.record(i);
  };
  try {
    const loop_deadline deadline(&counts);
    pool.for_each_index(0, count, task);
    FAIL() << "the failure was swallowed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "index 4321 failed");
  }
  // Only the failing chunk stops: what did not run is the failing index
  // and the rest of its chunk, and nothing ran twice.
  uint64_t skipped_end = failing + 1;
  while (skipped_end < count && counts.times[skipped_end].load() == 0) ++skipped_end;
  EXPECT_LE(skipped_end - failing, range_partition(0, count, 4).chunk_length());
  for (uint64_t i = 0; i < count; ++i) {
    if (i >= failing && i < skipped_end) continue;
    ASSERT_EQ(counts.times[i].load(), 1u) << "index " << i;
  }

  // No worker ended because of it, and the next loop reports nothing old.
  EXPECT_EQ(meet_all_workers(pool).size(), 4u);
  auto fine = [&](uint64_t i) { again.record(i); };
  const loop_deadline deadline(&again);
  pool.for_each_index(0, count, fine);
  expect_each_once(again);
}

TEST(ThreadPool, OfManyFailuresExactlyOneReachesTheCaller) {
  const loop_deadline pool_deadline;
  thread_pool pool(4);
  const uint64_t count = 5000;
  auto task = [](uint64_t i) {
    if (i % 3 == 0) throw std::runtime_error(std::to_string(i));
  };
  try {
    const loop_deadline deadline;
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

// The failure carried to the caller is the loop's first, and its report is
// the only one written: the failures after it, on its worker or any other,
// change neither. Every chunk fails at its first index. On one worker the
// chunks run in turn, so the first failure is index 0's. On several,
// which one comes first is not known, but it is the first of its own worker,
// since each worker records its failures one after another.
TEST(ThreadPool, TheFirstFailureIsCarriedAndAloneReported) {
  for (const std::size_t threads : {1, 4}) {
    SCOPED_TRACE(std::to_string(threads) + " threads");
    const uint64_t count = 4 * threads * kChunksPerWorker * kMinChunkLength;
    std::mutex mutex;
    std::map<std::thread::id, int> failures_of_worker;
    int failures = 0;
    const loop_deadline pool_deadline;
    thread_pool pool(threads);
    auto task = [&](uint64_t i) {
      int order;
      {
        std::lock_guard lock(mutex);
        order = failures_of_worker[std::this_thread::get_id()]++;
        ++failures;
      }
      support::panic("failure " + std::to_string(order) + " of its worker, at index " +
                     std::to_string(i));
    };
    std::string carried;
    testing::internal::CaptureStderr();
    try {
      const loop_deadline deadline;
      pool.for_each_index(0, count, task);
    } catch (const support::panic_error& e) {
      carried = e.what();
    }
    const std::string written = testing::internal::GetCapturedStderr();
    ASSERT_GT(failures, static_cast<int>(threads)) << "too few failures to show anything";
    if (threads == 1) {
      EXPECT_EQ(carried, "failure 0 of its worker, at index 0");
    } else {
      EXPECT_EQ(carried.rfind("failure 0 of its worker, ", 0), 0u) << carried;
    }
    std::size_t reports = 0;
    for (std::size_t at = written.find("panicked at"); at != std::string::npos;
         at = written.find("panicked at", at + 1)) {
      ++reports;
    }
    EXPECT_EQ(reports, 1u) << written;
    EXPECT_NE(written.find("\n" + carried + "\n"), std::string::npos) << written;
  }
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

// About 20 microseconds of work, so that a loop lasts long enough for its
// caller to look a few times while it waits.
void spin_a_little() {
  const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(20);
  while (std::chrono::steady_clock::now() < until) {
  }
}

TEST(ThreadPool, AWaitCheckThatThrowsCallsTheLoopOff) {
  const uint64_t count = 200000;  // seconds of work on 4 workers
  run_counts counts(count);
  run_counts again(2000);
  const loop_deadline pool_deadline;
  thread_pool pool(4);
  auto task = [&](uint64_t i) {
    counts.record(i);
    spin_a_little();
  };
  int looks = 0;
  const wait_check stop_at_the_third_look{[](void* context, waiting_for) {
                                            if (++*static_cast<int*>(context) == 3)
                                              throw std::runtime_error("called off");
                                          },
                                          &looks};
  const auto body = [](void* context, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) (*static_cast<decltype(task)*>(context))(i);
  };
  try {
    const loop_deadline deadline(&counts);
    pool.run(0, count, body, &task, stop_at_the_third_look);
    FAIL() << "the check's exception was swallowed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "called off");
  }
  EXPECT_EQ(looks, 3);
  // No worker runs the loop once the caller has its exception.
  auto ran = [&] {
    uint64_t n = 0;
    for (const auto& times : counts.times) n += times.load();
    return n;
  };
  const uint64_t ran_by_then = ran();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(ran(), ran_by_then);
  EXPECT_LT(ran_by_then, count / 2);
  for (uint64_t i = 0; i < count; ++i) ASSERT_LE(counts.times[i].load(), 1u) << "index " << i;

  // The next loop runs whole.
  auto fine = [&](uint64_t i) { again.record(i); };
  const loop_deadline deadline(&again);
  pool.for_each_index(0, 2000, fine);
  expect_each_once(again);
}

// A loop far shorter than a check interval still runs its check, once,
// when its workers are done: what the check looks for (a signal that came
// while the pool was started, say) ends this loop, not the next. A check
// that throws there fails the loop.
TEST(ThreadPool, TheCheckRunsOnceMoreWhenTheWorkersAreDone) {
  thread_pool pool(2);
  const auto body = [](void*, uint64_t, uint64_t) {};
  int looks = 0;
  const wait_check count_looks{[](void* context, waiting_for) { ++*static_cast<int*>(context); },
                               &looks};
  pool.run(0, 100, body, nullptr, count_looks);
  EXPECT_EQ(looks, 1);
  const wait_check throws{[](void*, waiting_for) { throw std::runtime_error("signal"); }};
  EXPECT_THROW(pool.run(0, 100, body, nullptr, throws), std::runtime_error);
}

// A called-off loop whose context the workers share returns while a worker
// is still inside the body (one that has no CPU, say), and the context
// lives until that worker has left the loop. The worker holding index 0 is
// held until the caller has returned: a caller that waited for it would
// never return.
TEST(ThreadPool, ACalledOffLoopLeavesItsSharedContextToTheWorkersStillInIt) {
  struct gate {
    std::mutex mutex;
    std::condition_variable changed;
    bool inside = false;
    bool released = false;
  };
  struct context {
    gate* held;
  };
  gate held;  // outlives the pool, whose workers use it
  const loop_deadline deadline;
  thread_pool pool(2);
  auto shared = std::make_shared<context>(context{&held});
  const std::weak_ptr<context> watch = shared;
  const auto body = [](void* c, uint64_t lo, uint64_t) {
    gate& g = *static_cast<context*>(c)->held;
    if (lo != 0) return;
    std::unique_lock lock(g.mutex);
    g.inside = true;
    g.changed.wait(lock, [&] { return g.released; });
  };
  const wait_check stop_once_inside{[](void* c, waiting_for) {
                                      gate& g = *static_cast<gate*>(c);
                                      std::lock_guard lock(g.mutex);
                                      if (g.inside) throw std::runtime_error("called off");
                                    },
                                    &held};
  EXPECT_THROW(pool.run(0, 1000, body, std::move(shared), stop_once_inside), std::runtime_error);
  EXPECT_FALSE(watch.expired()) << "the context went while a worker was inside the body";
  {
    std::lock_guard lock(held.mutex);
    held.released = true;
  }
  held.changed.notify_all();
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!watch.expired() && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_TRUE(watch.expired()) << "the context outlived the workers' loop";
}

// A check that asks for a loop of its own (a signal handler that makes
// identifiers) while the caller's loop holds every worker: it runs on the
// caller's thread, and both loops run whole.
TEST(ThreadPool, ALoopAskedForByTheWaitCheckRunsOnTheCallersThread) {
  const uint64_t count = 20000;
  run_counts outer(count);
  run_counts inner(1000);
  const loop_deadline pool_deadline;
  thread_pool pool(2);
  auto outer_task = [&](uint64_t i) {
    outer.record(i);
    spin_a_little();
  };
  std::atomic<bool> inner_off_the_caller{false};
  auto inner_task = [&](uint64_t i) {
    inner.record(i);
    if (std::this_thread::get_id() != inner.caller) inner_off_the_caller = true;
  };
  struct context {
    thread_pool& pool;
    decltype(inner_task)& task;
    int looks = 0;
  } checked{pool, inner_task};
  const wait_check nested{[](void* raw, waiting_for) {
                            auto& c = *static_cast<context*>(raw);
                            if (++c.looks == 1) c.pool.for_each_index(0, 1000, c.task);
                          },
                          &checked};
  const loop_deadline deadline(&outer);
  pool.run(
      0, count,
      [](void* task, uint64_t lo, uint64_t hi) {
        for (uint64_t i = lo; i < hi; ++i) (*static_cast<decltype(outer_task)*>(task))(i);
      },
      &outer_task, nested);
  EXPECT_GE(checked.looks, 1);
  expect_each_once(outer);
  for (uint64_t i = 0; i < inner.times.size(); ++i) {
    ASSERT_EQ(inner.times[i].load(), 1u) << "index " << i;
  }
  EXPECT_TRUE(inner.ran_on_caller.load());
  EXPECT_FALSE(inner_off_the_caller.load());
}

// A caller whose loop waits behind another's is told so by its check (the
// module lets the interpreter go then), and then of its own loop's workers.
TEST(ThreadPool, ACallerBehindAnotherLoopIsToldItWaitsForItsTurn) {
  run_counts first(20000);
  run_counts second(20000);
  const loop_deadline pool_deadline;
  thread_pool pool(2);
  struct counted {
    run_counts& counts;
    std::atomic<bool> started{false};
  } ahead_loop{first}, behind_loop{second};
  const auto body = [](void* raw, uint64_t lo, uint64_t hi) {
    auto& loop = *static_cast<counted*>(raw);
    loop.started = true;
    for (uint64_t i = lo; i < hi; ++i) {
      loop.counts.record(i);
      spin_a_little();
    }
  };
  std::thread ahead([&] {
    const loop_deadline deadline(&first);
    pool.run(0, 20000, body, &ahead_loop);
  });
  while (!ahead_loop.started.load()) std::this_thread::yield();
  std::vector<waiting_for> told;
  const wait_check record{[](void* raw, waiting_for what) {
                            static_cast<std::vector<waiting_for>*>(raw)->push_back(what);
                          },
                          &told};
  {
    const loop_deadline deadline(&second);
    pool.run(0, 20000, body, &behind_loop, record);
  }
  ahead.join();
  expect_each_once(first);
  expect_each_once(second);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(told.front(), waiting_for::turn);
  // Once its turn came, only its own workers are waited for.
  const auto turn_over = std::find(told.begin(), told.end(), waiting_for::workers);
  EXPECT_TRUE(std::all_of(turn_over, told.end(),
                          [](waiting_for what) { return what == waiting_for::workers; }));
}

// A check that waits for another caller's loop (a signal handler that joins
// the thread making it): that caller cannot have the turn, which the check's
// caller holds, so it makes its range on its own thread, and both end.
TEST(ThreadPool, ACallerBehindALongCheckMakesItsRangeItself) {
  run_counts first(20000);
  run_counts second(2000);
  const loop_deadline pool_deadline(&second);
  thread_pool pool(2);
  struct context {
    thread_pool& pool;
    run_counts& second;
    bool joined = false;
  } c{pool, second};
  const wait_check join_another_loop{[](void* raw, waiting_for) {
                                       auto& c = *static_cast<context*>(raw);
                                       if (std::exchange(c.joined, true)) return;
                                       std::thread other([&c] {
                                         auto task = [&c](uint64_t i) { c.second.record(i); };
                                         c.pool.for_each_index(0, 2000, task);
                                       });
                                       other.join();
                                     },
                                     &c};
  pool.run(
      0, 20000,
      [](void* raw, uint64_t lo, uint64_t hi) {
        for (uint64_t i = lo; i < hi; ++i) {
          static_cast<run_counts*>(raw)->record(i);
          spin_a_little();
        }
      },
      &first, join_another_loop);
  EXPECT_TRUE(c.joined);
  expect_each_once(first);
  expect_each_once(second);
}

// Which process made each index of a loop: the body of the fork tests.
struct made_by_process {
  explicit made_by_process(uint64_t count) : by(count) {}

  static void body(void* raw, uint64_t lo, uint64_t hi) {
    auto& made = *static_cast<made_by_process*>(raw);
    for (uint64_t i = lo; i < hi; ++i) {
      made.by[i].store(getpid());
      spin_a_little();
    }
  }
  bool all_by(pid_t process) const {
    return std::all_of(by.begin(), by.end(),
                       [process](const std::atomic<pid_t>& p) { return p.load() == process; });
  }

  std::vector<std::atomic<pid_t>> by;
};

// The status of a child that ends within a minute; -1, the child killed,
// when it does not.
int status_of_child(pid_t child) {
  int status = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  pid_t ended = 0;
  while ((ended = waitpid(child, &status, WNOHANG)) == 0 &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (ended == child) return status;
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
  return -1;
}

// A check that forks (a signal handler may): the child has none of the
// workers, so its caller makes the whole range itself, and returns; the
// parent's loop goes on as before.
TEST(ThreadPool, AChildForkedByTheWaitCheckMakesTheWholeRangeItself) {
  const uint64_t count = 20000;
  made_by_process made(count);
  const loop_deadline pool_deadline;
  thread_pool pool(2);
  pid_t child = -1;
  const wait_check fork_once{[](void* raw, waiting_for) {
                               auto& child = *static_cast<pid_t*>(raw);
                               if (child == -1) child = fork();
                             },
                             &child};
  pool.run(0, count, made_by_process::body, &made, fork_once);
  // The child: every index made again in this process.
  if (child == 0) _exit(made.all_by(getpid()) ? 0 : 1);
  ASSERT_GT(child, 0) << "fork failed";
  EXPECT_TRUE(made.all_by(getpid()));
  const int status = status_of_child(child);
  ASSERT_NE(status, -1) << "the forked child's loop did not end";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the child did not make every index itself";
}

// The same check once more in that child, while it makes the range on its
// own thread: the grandchild holds what the child made so far, which is
// the child's too, and starts again from the first index. Each process
// ends with every index its own.
TEST(ThreadPool, AForkWhileTheCallerMakesTheRangeItselfStartsTheChildAgain) {
  const uint64_t count = 20000;
  made_by_process made(count);
  const loop_deadline pool_deadline;
  thread_pool pool(2);
  struct context {
    int generation = 0;  // 1 in the child, 2 in the grandchild
    pid_t child = -1;    // forked by this process's check
  } c;
  const wait_check fork_in_two_generations{[](void* raw, waiting_for) {
                                             auto& c = *static_cast<context*>(raw);
                                             if (c.child != -1 || c.generation == 2) return;
                                             const pid_t pid = fork();
                                             if (pid == 0) {
                                               ++c.generation;
                                             } else {
                                               c.child = pid;
                                             }
                                           },
                                           &c};
  pool.run(0, count, made_by_process::body, &made, fork_in_two_generations);
  const bool whole = made.all_by(getpid());
  if (c.generation > 0) {
    // Bit 1: this process's range; bit 2: its child's; bit 4: the child
    // made no grandchild, so the case went untried.
    int failed = whole ? 0 : 1;
    if (c.child > 0) {
      const int status = status_of_child(c.child);
      if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) failed |= 2;
    } else if (c.generation == 1) {
      failed |= 4;
    }
    _exit(failed);
  }
  ASSERT_GT(c.child, 0) << "fork failed";
  EXPECT_TRUE(whole);
  const int status = status_of_child(c.child);
  ASSERT_NE(status, -1) << "the forked child's loop did not end";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0)
      << "1: the child's range was not all its own; 2: the grandchild's was not; 4: no grandchild";
}

// A chunk that failed in a loop that was then called off goes with that
// loop: the next loop on the pool does not inherit it.
TEST(ThreadPool, AFailureOfACalledOffLoopIsDroppedWithTheLoop) {
  thread_pool pool(2);
  std::atomic<bool> failed{false};
  auto task = [&](uint64_t i) {
    if (i == 0) {
      failed = true;
      throw std::runtime_error("index 0 failed");
    }
    spin_a_little();
  };
  const wait_check stop_once_failed{[](void* context, waiting_for) {
                                      if (static_cast<std::atomic<bool>*>(context)->load())
                                        throw std::logic_error("called off");
                                    },
                                    &failed};
  const auto body = [](void* context, uint64_t lo, uint64_t hi) {
    for (uint64_t i = lo; i < hi; ++i) (*static_cast<decltype(task)*>(context))(i);
  };
  EXPECT_THROW(pool.run(0, 200000, body, &task, stop_once_failed), std::logic_error);
  std::atomic<uint64_t> ran{0};
  auto fine = [&](uint64_t) { ++ran; };
  EXPECT_NO_THROW(pool.for_each_index(0, 100, fine));
  EXPECT_EQ(ran.load(), 100u);
}

}  // namespace
}  // namespace zavrik::pool
