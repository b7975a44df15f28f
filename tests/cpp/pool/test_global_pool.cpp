// The process-wide pool: built once on first demand, anew in a forked
// child, and a failed build is final.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "helpers/child_process.h"
#include "helpers/pool_helpers.h"
#include "helpers/thread_starts.h"
#include "pool/global_pool.h"
#include "pool/pool_size.h"
#include "support/panic.h"

namespace zavrik::pool {
namespace {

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
  {
    const loop_deadline deadline(&counts);
    parent_pool.for_each_index(0, 1000, task);
  }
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
                } catch (const support::panic_error& e) {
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
