// Single identifiers made in fours, through the seams of the identifier
// algorithm: what is handed out must be what four calls in a row make, and
// nothing kept may outlive its len, its process or a failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "idgen/base36.h"
#include "idgen/cuid_impl.h"
#include "idgen/kept_cuids.h"
#include "support/panic.h"

namespace zavrik::idgen {
namespace {

// Hands out 0, 1, 2 ... (reduced below each bound), counts its draws and
// refreshes, and fails at the refresh numbered fail_at (from 1), if set.
struct counting_generator {
  std::uint64_t next = 0;
  int draws = 0;
  int refreshes = 0;
  int fail_at = 0;

  void refresh() {
    if (++refreshes == fail_at) panic("the random source failed");
  }
  std::uint64_t next_u64() {
    ++draws;
    return next++;
  }
  template <std::uint64_t Bound>
  std::uint64_t uniform() {
    ++draws;
    return next++ % Bound;
  }
  void digits(char* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      ++draws;
      out[i] = kBase36Digits[next++ % 36];
    }
  }
};

struct fixed_clock {
  clock_reading reading{1'700'000'000, 123'456'789};
  clock_reading operator()() const { return reading; }
};

const thread_origin kOrigin{4242, 77};

struct thread_state {
  counting_generator random;
  thread_cells cells;
  kept_cuids kept{};
  fixed_clock clock;

  std::string kept_call(std::uint16_t len, std::uint64_t epoch = 1) {
    char text[kMaxCuidChars];
    const std::size_t size = make_cuid_kept(
        len, clock, random, cells, [] { return kOrigin; }, kept, epoch, text);
    return std::string(text, size);
  }
  std::string single_call(std::uint16_t len) {
    char text[kMaxCuidChars];
    return std::string(text, make_cuid(
                                 len, clock, random, cells, [] { return kOrigin; }, text));
  }
};

TEST(KeptCuids, HandOutWhatCallsInARowMakeAndDrawOnlyForEachGroup) {
  for (std::uint16_t len : {0, 1, 24, 300}) {
    thread_state in_fours, one_by_one;
    for (int group = 0; group < 3; ++group) {
      for (int i = 0; i < 4; ++i) {
        const int draws_before = in_fours.random.draws;
        EXPECT_EQ(in_fours.kept_call(len), one_by_one.single_call(len)) << len;
        // Only the first call of a group draws; the other three hand out.
        if (i > 0) {
          EXPECT_EQ(in_fours.random.draws, draws_before) << len;
        }
      }
      EXPECT_EQ(in_fours.cells.COUNTER, one_by_one.cells.COUNTER) << len;
      EXPECT_EQ(in_fours.random.refreshes, one_by_one.random.refreshes) << len;
    }
  }
}

// A call of another len, or in another process, makes a new group: none of
// the kept identifiers is ever handed out.
TEST(KeptCuids, AnotherLenOrProcessEpochDropsWhatIsKept) {
  struct change {
    const char* what;
    std::uint16_t len;
    std::uint64_t epoch;
  };
  for (const change& next : {change{"len", 10, 1}, change{"fork", 24, 2}}) {
    thread_state state;
    state.kept_call(24);
    std::vector<std::string> kept_texts;
    for (std::size_t way = 1; way < kHashWays; ++way) {
      kept_texts.emplace_back(state.kept.texts[way].data(), state.kept.sizes[way]);
    }
    const std::uint64_t counter = *state.cells.COUNTER;
    std::vector<std::string> after;
    for (int i = 0; i < 4; ++i) after.push_back(state.kept_call(next.len, next.epoch));
    after.push_back(state.kept_call(24, next.epoch));
    for (const std::string& text : after) {
      for (const std::string& old : kept_texts) EXPECT_NE(text, old) << next.what;
    }
    // Two new groups, each of four counter values.
    EXPECT_EQ(*state.cells.COUNTER, counter + 8) << next.what;
  }
}

TEST(KeptCuids, AFailureLeavesTheCellsAsTheyWereAndKeepsNothing) {
  // The random source fails at the first identifier of a group, or at the
  // third, after two have taken counter values.
  for (int fail_at : {1, 3}) {
    thread_state state;
    state.kept_call(24);
    for (int i = 0; i < 3; ++i) state.kept_call(24);
    const thread_cells before = state.cells;
    state.random.fail_at = state.random.refreshes + fail_at;
    EXPECT_THROW(state.kept_call(24), panic_error) << fail_at;
    EXPECT_EQ(state.cells.COUNTER, before.COUNTER) << fail_at;
    EXPECT_EQ(state.cells.COUNTER_INIT, before.COUNTER_INIT) << fail_at;
    EXPECT_EQ(state.kept.left, 0) << fail_at;
  }

  // A clock before 1970 fails only the call that needs a new group.
  thread_state state;
  state.kept_call(24);
  state.clock.reading = {-1, 0};
  for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(state.kept_call(24));
  const std::uint64_t counter = *state.cells.COUNTER;
  const int draws = state.random.draws;
  EXPECT_THROW(state.kept_call(24), panic_error);
  EXPECT_EQ(*state.cells.COUNTER, counter);
  EXPECT_EQ(state.random.draws, draws);
}

}  // namespace
}  // namespace zavrik::idgen
