// Single identifiers made in fours, through the seams of the identifier
// algorithm: what is handed out must be what four calls in a row make, for
// each len in order; a pattern of lens that would waste groups must make its
// identifiers one by one; and nothing kept may outlive its process or a
// failure.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "base36/base36.h"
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
    if (++refreshes == fail_at) support::panic("the random source failed");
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
      out[i] = base36::kBase36Digits[next++ % 36];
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
    const std::size_t size =
        make_cuid_kept(len, clock, random, cells, [] { return kOrigin; }, kept, epoch, text);
    return std::string(text, size);
  }
  std::string single_call(std::uint16_t len) {
    char text[kMaxCuidChars];
    return std::string(text,
                       make_cuids<1>(len, clock, random, cells, [] { return kOrigin; }, {text})[0]);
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

// What four calls in a row of each len make, one len after another: the
// identifiers a thread that asks for these lens in turn must hand out, for
// each len in order.
std::map<std::uint16_t, std::deque<std::string>> groups_in_a_row(
    thread_state& one_by_one, const std::vector<std::uint16_t>& lens) {
  std::map<std::uint16_t, std::deque<std::string>> made;
  for (std::uint16_t len : lens) {
    for (std::size_t i = 0; i < crypto::kX4Width; ++i)
      made[len].push_back(one_by_one.single_call(len));
  }
  return made;
}

TEST(KeptCuids, LensAskedForInTurnAreEachServedInOrderFromTheirGroup) {
  for (const std::vector<std::uint16_t>& lens :
       {std::vector<std::uint16_t>{24, 10}, std::vector<std::uint16_t>{24, 10, 16}}) {
    thread_state in_turn, one_by_one;
    for (int round = 0; round < 3; ++round) {
      auto expected = groups_in_a_row(one_by_one, lens);
      for (std::size_t i = 0; i < crypto::kX4Width; ++i) {
        for (std::uint16_t len : lens) {
          const int draws_before = in_turn.random.draws;
          EXPECT_EQ(in_turn.kept_call(len), expected[len].front()) << len << " round " << round;
          expected[len].pop_front();
          // Only the first call of each len in a round makes its group.
          if (i > 0) {
            EXPECT_EQ(in_turn.random.draws, draws_before) << len << " round " << round;
          }
        }
      }
      EXPECT_EQ(in_turn.cells.COUNTER, one_by_one.cells.COUNTER) << lens.size();
    }
  }
}

// More lens in turn than a thread keeps groups for: each group would be
// dropped nearly unused. After the first few, every call makes one
// identifier on its own; once the thread asks for one len again, its
// identifiers come in fours again.
TEST(KeptCuids, MoreLensInTurnThanGroupsMakeTheirIdentifiersOneByOne) {
  for (const std::vector<std::uint16_t>& lens : {std::vector<std::uint16_t>{24, 10, 16, 12},
                                                 std::vector<std::uint16_t>{24, 10, 16, 12, 20}}) {
    thread_state state;
    const int calls = 200;
    std::uint64_t counter_at_half = 0;
    for (int call = 0; call < calls; ++call) {
      if (call == calls / 2) counter_at_half = state.cells.COUNTER.value_or(0);
      state.kept_call(lens[call % lens.size()]);
    }
    const std::uint64_t made = *state.cells.COUNTER - *state.cells.COUNTER_INIT;
    // Thrown away unused: at most the groups made before the thread had
    // dropped any.
    EXPECT_LE(made, calls + kKeptGroups * (crypto::kX4Width - 1)) << lens.size();
    EXPECT_EQ(*state.cells.COUNTER - counter_at_half, calls - calls / 2) << lens.size();

    std::vector<bool> drew;
    for (int call = 0; call < 64; ++call) {
      const int draws_before = state.random.draws;
      state.kept_call(24);
      drew.push_back(state.random.draws != draws_before);
    }
    int handed_out_kept = 0;
    for (std::size_t call = drew.size() - 16; call < drew.size(); ++call)
      handed_out_kept += !drew[call];
    EXPECT_EQ(handed_out_kept, 12) << lens.size();
  }
}

// One len asked for every other call, among more others than there are
// groups: its group keeps its place, since the others were asked for less
// recently, and is made anew each time it is used up, while the others are
// made one by one.
TEST(KeptCuids, ALenAskedForOftenAmongManyKeepsItsGroups) {
  const std::vector<std::uint16_t> others{10, 16, 12, 20};
  thread_state state;
  int served_from_group = 0;
  for (int call = 0; call < 400; ++call) {
    const bool often = call % 2 == 0;
    const std::uint64_t counter = state.cells.COUNTER.value_or(0);
    const int draws_before = state.random.draws;
    state.kept_call(often ? 24 : others[(call / 2) % others.size()]);
    if (call < 200) continue;
    if (often) {
      served_from_group += state.random.draws == draws_before;
    } else {
      EXPECT_EQ(*state.cells.COUNTER, counter + 1) << call;
    }
  }
  EXPECT_EQ(served_from_group, 75);
}

// A new process epoch (after a fork) drops every group: none of the kept
// identifiers, of any len, is ever handed out, and each len makes a new
// group.
TEST(KeptCuids, AnotherProcessEpochDropsEveryGroup) {
  const std::vector<std::uint16_t> lens{24, 10, 16};
  thread_state state, one_by_one;
  auto made = groups_in_a_row(one_by_one, lens);
  std::vector<std::string> kept_texts;
  for (std::uint16_t len : lens) {
    EXPECT_EQ(state.kept_call(len, 1), made[len][0]);
    kept_texts.insert(kept_texts.end(), made[len].begin() + 1, made[len].end());
  }
  const std::uint64_t counter = *state.cells.COUNTER;
  for (std::uint16_t len : lens) {
    for (std::size_t i = 0; i < crypto::kX4Width; ++i) {
      const std::string text = state.kept_call(len, 2);
      for (const std::string& old : kept_texts) EXPECT_NE(text, old) << len;
    }
  }
  EXPECT_EQ(*state.cells.COUNTER, counter + lens.size() * crypto::kX4Width);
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
    EXPECT_THROW(state.kept_call(24), support::panic_error) << fail_at;
    EXPECT_EQ(state.cells.COUNTER, before.COUNTER) << fail_at;
    EXPECT_EQ(state.cells.COUNTER_INIT, before.COUNTER_INIT) << fail_at;
    // Nothing of the failed group is handed out: the next call makes a
    // new one, from the counter as it was.
    state.random.fail_at = 0;
    const int draws = state.random.draws;
    state.kept_call(24);
    EXPECT_GT(state.random.draws, draws) << fail_at;
    EXPECT_EQ(*state.cells.COUNTER, *before.COUNTER + crypto::kX4Width) << fail_at;
  }

  // A clock before 1970 fails only the call that needs a new group.
  thread_state state;
  state.kept_call(24);
  state.clock.reading = {-1, 0};
  for (int i = 0; i < 3; ++i) EXPECT_NO_THROW(state.kept_call(24));
  const std::uint64_t counter = *state.cells.COUNTER;
  const int draws = state.random.draws;
  EXPECT_THROW(state.kept_call(24), support::panic_error);
  EXPECT_EQ(*state.cells.COUNTER, counter);
  EXPECT_EQ(state.random.draws, draws);
}

}  // namespace
}  // namespace zavrik::idgen
