#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <ostream>
#include <vector>

#include "helpers/child_process.h"
#include "idgen/random.h"
#include "pool/global_pool.h"
#include "support/process_epoch.h"

namespace zavrik {
namespace {

std::array<std::uint64_t, 4> draw_four(idgen::chacha_generator& random) {
  return {random.next_u64(), random.next_u64(), random.next_u64(), random.next_u64()};
}

TEST(ProcessEpoch, TheSameOnEveryCallOfOneProcess) {
  const std::uint64_t epoch = support::process_epoch();
  EXPECT_NE(epoch, 0u);
  EXPECT_EQ(support::process_epoch(), epoch);
  EXPECT_TRUE(support::still_in_process(epoch));
  EXPECT_FALSE(support::still_in_process(0));
  EXPECT_FALSE(support::still_in_process(epoch + 1));
  EXPECT_FALSE(support::surely_in_process(0));
  EXPECT_FALSE(support::surely_in_process(epoch + 1));
}

// What a child must find, however it was made: another epoch, a generator
// that does not go on with its parent's stream, and a pool of its own that
// runs a loop (the parent's workers do not exist in it).
int check_child_of(std::uint64_t parent_epoch, const idgen::chacha_generator& parent_stream,
                   const pool::thread_pool* parent_pool) {
  const std::uint64_t epoch = support::process_epoch();
  if (epoch == parent_epoch || epoch == 0) return 1;
  if (support::still_in_process(parent_epoch) || support::surely_in_process(parent_epoch)) return 2;
  if (!support::still_in_process(epoch)) return 2;
  if (support::process_epoch() != epoch) return 3;

  idgen::chacha_generator& random = idgen::thread_generator();
  idgen::chacha_generator parents_next = parent_stream;
  random.refresh();
  if (draw_four(random) == draw_four(parents_next)) return 4;

  pool::thread_pool& own = pool::global_pool();
  if (&own == parent_pool) return 5;
  std::vector<std::atomic<int>> runs(1000);
  auto task = [&](std::uint64_t i) { runs[i].fetch_add(1); };
  own.for_each_index(0, runs.size(), task);
  for (const auto& r : runs) {
    if (r.load() != 1) return 6;
  }
  return 0;
}

// The parent of the test's child: its epoch, generator and pool are in use
// before it forks, as in a busy process. With depth 2 the child forks a
// child of its own, which shows the epoch moving on down a line of
// processes.
int fork_a_child(bool raw, int depth) {
  idgen::chacha_generator& random = idgen::thread_generator();
  random.refresh();
  (void)random.next_u64();
  const std::uint64_t epoch = support::process_epoch();
  const pool::thread_pool* built = &pool::global_pool();
  const idgen::chacha_generator stream = random;  // what the parent draws next
  const int child = in_child(
      [&] {
        const int checked = check_child_of(epoch, stream, built);
        return checked != 0 || depth == 1 ? checked : fork_a_child(raw, depth - 1);
      },
      raw);
  if (child != 0) return 10 + child;
  // The parent itself carries on as it was.
  if (support::process_epoch() != epoch || &pool::global_pool() != built) return 9;
  return 0;
}

struct detection_case {
  const char* name;
  bool pid_only;  // as where the kernel refuses MADV_WIPEONFORK
  bool raw;       // a child made without the fork handlers
};

void PrintTo(const detection_case& c, std::ostream* out) { *out << c.name; }

class ProcessEpochChild : public ::testing::TestWithParam<detection_case> {};

TEST_P(ProcessEpochChild, FindsItselfANewProcess) {
  const detection_case c = GetParam();
  // Each case runs in a child of its own, so that switching the detection
  // and building the pool leave this test process as it was.
  const int code = in_child([&] {
    if (c.pid_only) support::detect_new_processes_by_pid_only();
    return fork_a_child(c.raw, 2);
  });
  EXPECT_EQ(code, 0) << "1x: the child's check x failed; 2x: the grandchild's; 9: the parent's";
}

INSTANTIATE_TEST_SUITE_P(Detections, ProcessEpochChild,
                         ::testing::Values(detection_case{"wiped_page_fork", false, false},
                                           detection_case{"wiped_page_raw_fork", false, true},
                                           detection_case{"process_id_fork", true, false},
                                           detection_case{"process_id_raw_fork", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Where the kernel refuses the wiped page, a process id is all a check has;
// a parent that is pid 1 (a container's init) can fork a child into a new
// pid namespace, where the child is pid 1 too. The fork handler must move
// the child on all the same. Needs the right to make pid namespaces: the
// test's child asks for one, so that its own child is pid 1 and can ask
// again for the next.
TEST(ProcessEpoch, ForkedChildWithItsParentsProcessIdIsANewProcess) {
  constexpr int kNotPermitted = 77;
  const int code = in_child([] {
    if (unshare(CLONE_NEWPID) != 0) return kNotPermitted;
    return in_child([] {
      if (getpid() != 1) return 1;
      support::detect_new_processes_by_pid_only();
      idgen::chacha_generator& random = idgen::thread_generator();
      random.refresh();
      (void)random.next_u64();
      const std::uint64_t epoch = support::process_epoch();
      // Built now: once this process has asked for a new pid namespace for
      // its children, it can start no more threads.
      const pool::thread_pool* built = &pool::global_pool();
      const idgen::chacha_generator stream = random;
      if (unshare(CLONE_NEWPID) != 0) return 2;
      const int child = in_child([&] {
        if (getpid() != 1) return 1;
        return check_child_of(epoch, stream, built);
      });
      if (child != 0) return 10 + child;
      return support::process_epoch() == epoch ? 0 : 9;
    });
  });
  if (code == kNotPermitted) GTEST_SKIP() << "new pid namespaces are not permitted here";
  EXPECT_EQ(code, 0) << "1: not pid 1; 1x: the pid 1 child's check x failed; 9: the parent's";
}

}  // namespace
}  // namespace zavrik
