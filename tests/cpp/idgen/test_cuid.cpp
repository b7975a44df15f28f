// The identifier algorithm through its seams: a recording generator pins the
// order of draws, a fixed clock puts time before 1970, and cells are set up
// to show the counter's wrap.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base36/base36.h"
#include "crypto/dispatch.h"
#include "helpers/cpu_paths.h"
#include "helpers/hash_text.h"
#include "idgen/cuid.h"
#include "idgen/cuid_impl.h"
#include "idgen/hash.h"
#include "idgen/random.h"
#include "support/panic.h"

namespace zavrik::idgen {
namespace {

// Hands out 0, 1, 2 ... (reduced below each bound) and records the bound of
// every draw; next_u64 is recorded as bound 0.
struct recording_generator {
  std::vector<std::uint64_t> bounds;
  int refreshes = 0;
  std::uint64_t next = 0;

  void refresh() { ++refreshes; }
  std::uint64_t next_u64() {
    bounds.push_back(0);
    return next++;
  }
  template <std::uint64_t Bound>
  std::uint64_t uniform() {
    bounds.push_back(Bound);
    return next++ % Bound;
  }
  // One draw below 36 per digit, as the order of draws counts them.
  void digits(char* out, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      bounds.push_back(36);
      out[i] = base36::kBase36Digits[next++ % 36];
    }
  }
};

struct fixed_clock {
  clock_reading reading;
  clock_reading operator()() const { return reading; }
};

constexpr clock_reading kSomeDay{1'700'000'000, 123'456'789};  // 2023-11-14
const thread_origin kOrigin{4242, 77};

std::string make(std::uint16_t len, recording_generator& random, thread_cells& cells,
                 clock_reading now = kSomeDay) {
  fixed_clock clock{now};
  char text[kMaxCuidChars];
  const std::size_t size =
      make_cuids<1>(len, clock, random, cells, [] { return kOrigin; }, {text})[0];
  return std::string(text, size);
}

TEST(CuidDraws, FirstCallDrawsEntropyCounterStartFingerprintThenLetter) {
  recording_generator random;
  thread_cells cells;
  make(5, random, cells);
  const std::vector<std::uint64_t> first{36, 36, 36, 36, 36, kCounterStartBound, 0, 0, 0, 0, 26};
  EXPECT_EQ(random.bounds, first);

  random.bounds.clear();
  make(5, random, cells);
  EXPECT_EQ(random.bounds, (std::vector<std::uint64_t>{36, 36, 36, 36, 36, 26}));
  EXPECT_EQ(random.refreshes, 2);
}

TEST(CuidDraws, LenZeroDrawsNoEntropyAndGivesTheWholeDigest) {
  recording_generator random;
  thread_cells cells;
  const std::string text = make(0, random, cells);
  EXPECT_EQ(random.bounds, (std::vector<std::uint64_t>{kCounterStartBound, 0, 0, 0, 0, 26}));
  EXPECT_GE(text.size(), 2u);
  EXPECT_LE(text.size(), kMaxCuidChars);
}

TEST(CuidText, IsTheLetterThenTheDigestOfTheFourTexts) {
  recording_generator random;
  thread_cells cells;
  // Draws: entropy digits 0,1,2,3 -> "0123"; counter start 4; fingerprint
  // words 5,6,7,8; letter 9 -> 'j'.
  const std::string text = make(4, random, cells);

  std::uint8_t blocks[64] = {};
  blocks[15] = 5, blocks[7] = 6, blocks[31] = 7, blocks[23] = 8;  // low word first, big-endian
  blocks[44] = 0, blocks[45] = 0, blocks[46] = 0x10, blocks[47] = 0x92;  // pid 4242
  blocks[63] = 77;
  const std::array<std::string_view, 4> fingerprint_parts{
      std::string_view(reinterpret_cast<const char*>(blocks), 16),
      std::string_view(reinterpret_cast<const char*>(blocks + 16), 16),
      std::string_view(reinterpret_cast<const char*>(blocks + 32), 16),
      std::string_view(reinterpret_cast<const char*>(blocks + 48), 16)};
  const std::string fingerprint = hash(fingerprint_parts, 32);
  ASSERT_EQ(fingerprint.size(), 32u);

  const std::string timestamp = base36_text(1'700'000'000'123);
  const std::array<std::string_view, 4> parts{timestamp, "0123", "4", fingerprint};
  EXPECT_EQ(text, std::string(1, 'j').append(hash(parts, 3)));
  EXPECT_EQ(cells.COUNTER_INIT, 4u);
  EXPECT_EQ(cells.COUNTER, 5u);
}

// Where len asks for the whole digest (0, and 101 on), a digest of 100
// digits keeps all 100: about 12 % of digests have that many, so of 200
// identifiers, on a clock a second further on for each, some have 101
// characters, and none has more. The draws are the recording generator's,
// so the identifiers are the same on every run.
TEST(CuidText, TheWholeDigestKeepsAllOfAHundredDigits) {
  for (const std::uint16_t len : {0, 101, 102, 300}) {
    recording_generator random;
    thread_cells cells;
    std::size_t longest = 0;
    for (int i = 0; i < 200; ++i) {
      const clock_reading now{kSomeDay.seconds + i, 0};
      longest = std::max(longest, make(len, random, cells, now).size());
    }
    EXPECT_EQ(longest, 1 + base36::kMaxDigestDigits) << "len " << len;
  }
}

// Hands out its readings in turn.
struct stepping_clock {
  std::vector<clock_reading> readings;
  std::size_t next = 0;
  clock_reading operator()() { return readings[next++]; }
};

// Four at once read the clock once, for the first: they are what four calls
// in a row make at that moment, on a clock that moves on or not.
TEST(CuidDraws, FourAtOnceMakeWhatFourInARowMakeAtTheMomentOfTheFirst) {
  const clock_reading next_ms{kSomeDay.seconds, kSomeDay.nanoseconds + 900'000};
  const std::vector<std::vector<clock_reading>> clocks = {
      {kSomeDay, kSomeDay, kSomeDay, kSomeDay},
      {kSomeDay, next_ms, next_ms, {kSomeDay.seconds + 1, 0}}};
  for (const std::vector<clock_reading>& readings : clocks) {
    for (std::uint16_t len : {0, 1, 2, 24, 25, 40, 300}) {
      recording_generator one_by_one, side_by_side;
      thread_cells cells_one, cells_four;
      std::vector<std::string> expected;
      for (int i = 0; i < 4; ++i) expected.push_back(make(len, one_by_one, cells_one, readings[0]));

      stepping_clock clock{readings};
      std::array<std::array<char, kMaxCuidChars>, 4> texts;
      std::array<char*, 4> out{texts[0].data(), texts[1].data(), texts[2].data(), texts[3].data()};
      const auto sizes =
          make_cuids<4>(len, clock, side_by_side, cells_four, [] { return kOrigin; }, out);
      for (int i = 0; i < 4; ++i) EXPECT_EQ(std::string(out[i], sizes[i]), expected[i]) << len;
      EXPECT_EQ(side_by_side.bounds, one_by_one.bounds);
      EXPECT_EQ(cells_four.COUNTER, cells_one.COUNTER);
      EXPECT_EQ(clock.next, 1u) << "one reading a group";
    }
  }
}

TEST(CuidCounter, WrapsFromTheLargestValueToTheThreadsStart) {
  recording_generator random;
  thread_cells cells;
  cells.COUNTER_INIT = 17;
  cells.COUNTER = std::numeric_limits<std::uint64_t>::max();
  EXPECT_EQ(next_count(cells, random), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(next_count(cells, random), 17u);
  EXPECT_EQ(next_count(cells, random), 18u);
  EXPECT_TRUE(random.bounds.empty());  // the start is never drawn again
}

// The counter's text is kept and moved on from one identifier to the next;
// it must be the text of the value handed out, through carries, a new digit,
// the wrap, and a counter set from outside in between.
TEST(CuidCounter, TextIsTheValueHandedOutThroughCarriesAndTheWrap) {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  for (const std::uint64_t start :
       {std::uint64_t{8}, std::uint64_t{34}, std::uint64_t{36 * 36 - 3}, kMax - 2}) {
    recording_generator random;
    thread_cells cells;
    cells.COUNTER_INIT = 17;
    cells.COUNTER = start;
    fixed_clock clock{kSomeDay};
    for (int id = 0; id < 8; ++id) {
      if (id == 5) cells.COUNTER = start + 100;  // as a failed group puts cells back
      const std::uint64_t count = *cells.COUNTER;
      cuid_inputs in;
      gather_inputs(3, clock, random, cells, [] { return kOrigin; }, in);
      ASSERT_EQ(std::string(in.parts[2]), base36_text(count)) << start << ", id " << id;
    }
  }
}

TEST(CuidClock, BeforeTheEpochFailsBeforeAnyDrawOrCount) {
  recording_generator random;
  thread_cells cells;
  cells.COUNTER_INIT = cells.COUNTER = 5;
  try {
    make(24, random, cells, clock_reading{-2, 500'000'000});
    FAIL() << "no failure";
  } catch (const support::panic_error& failure) {
    EXPECT_EQ(std::string(failure.what()),
              std::string(kClockBeforeEpoch) +
                  ": the system clock is 1.500000000s before the Unix epoch");
  }
  EXPECT_TRUE(random.bounds.empty());
  EXPECT_EQ(random.refreshes, 0);
  EXPECT_EQ(cells.COUNTER, 5u);
  EXPECT_FALSE(cells.FINGERPRINT.has_value());
}

// The text of a millisecond is kept for the next identifiers of the same
// one; every reading must still give its own text: the same millisecond, the
// next, one back, and readings past 2^64 milliseconds.
TEST(CuidClock, TimestampTextFollowsEveryReading) {
  constexpr std::int64_t kFar = std::numeric_limits<std::int64_t>::max();
  stepping_clock clock{{kSomeDay,
                        {kSomeDay.seconds, kSomeDay.nanoseconds + 100},
                        {kSomeDay.seconds, kSomeDay.nanoseconds + 900'000},
                        kSomeDay,
                        {kFar, 0},
                        {kFar, 999'999'999},
                        {kFar, 999'999'999},
                        kSomeDay}};
  recording_generator random;
  thread_cells cells;
  for (const clock_reading reading : clock.readings) {
    cuid_inputs in;
    gather_inputs(3, clock, random, cells, [] { return kOrigin; }, in);
    ASSERT_EQ(std::string(in.parts[0]), base36_text(milliseconds_since_epoch(reading)))
        << reading.seconds << " s " << reading.nanoseconds << " ns";
  }
}

TEST(CuidClock, MillisecondsDropTheSubMillisecondPart) {
  EXPECT_EQ(milliseconds_since_epoch({0, 0}), 0u);
  EXPECT_EQ(milliseconds_since_epoch({1, 999'999'999}), 1999u);
}

// The real thing, on real threads.
TEST(CuidThreads, IdentifiersAreDistinctWithinAndAcrossThreads) {
  constexpr int kThreads = 8, kEach = 2000;
  std::vector<std::vector<std::string>> made(kThreads);
  std::vector<std::string> fingerprints(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) made[t].push_back(cuid(24));
      const fingerprint_text& fingerprint = *cells_of_this_thread().FINGERPRINT;
      fingerprints[t].assign(fingerprint.data(), fingerprint.size());
    });
  }
  for (auto& thread : threads) thread.join();
  std::set<std::string> all;
  for (const auto& texts : made) {
    for (const auto& text : texts) {
      ASSERT_EQ(text.size(), 24u);
      ASSERT_TRUE(text[0] >= 'a' && text[0] <= 'z');
      all.insert(text);
    }
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(std::set<std::string>(fingerprints.begin(), fingerprints.end()).size(),
            static_cast<std::size_t>(kThreads));
}

// The counter and the fingerprint as the identifiers of one thread leave
// them: the counter moves by one an identifier from its start, the
// fingerprint and the thread's number stay.
TEST(CuidThreads, CounterCountsUpAndTheFingerprintStaysOnOneThread) {
  std::thread([] {
    const std::size_t ways = crypto::current_simd_width();
    cuid(24);
    const thread_cells& cells = cells_of_this_thread();
    ASSERT_TRUE(cells.COUNTER_INIT && cells.COUNTER && cells.FINGERPRINT);
    EXPECT_LT(*cells.COUNTER_INIT, kCounterStartBound);
    EXPECT_EQ(*cells.COUNTER, *cells.COUNTER_INIT + ways);
    const fingerprint_text fingerprint = *cells.FINGERPRINT;
    for (std::size_t i = 0; i < ways; ++i) cuid(24);
    EXPECT_EQ(*cells.COUNTER, *cells.COUNTER_INIT + 2 * ways);
    EXPECT_EQ(*cells.FINGERPRINT, fingerprint);
    EXPECT_EQ(get_thread_id(), get_thread_id());
  }).join();
}

// The inputs on the sources users run: the real clock, in milliseconds in
// base 36, and len digits from the thread's kind of generator.
TEST(CuidInputs, OnTheRealSourcesAreTheClockInBase36AndLenDigits) {
  const auto now_ms = [] {
    const clock_reading now = read_realtime_clock();
    return static_cast<std::uint64_t>(now.seconds) * 1000 + now.nanoseconds / 1'000'000;
  };
  for (std::uint16_t len : {0, 1, 24, 256, 257, 300}) {
    chacha_generator random{};
    thread_cells cells;
    cuid_inputs in;
    const std::uint64_t before = now_ms();
    gather_inputs(len, read_realtime_clock, random, cells, [] { return kOrigin; }, in);
    const std::uint64_t after = now_ms();
    const std::string timestamp(in.parts[0]);
    ASSERT_EQ(timestamp.size(), 8u);  // from 1973 to 2059
    const std::uint64_t value = std::stoull(timestamp, nullptr, 36);
    EXPECT_GE(value, before);
    EXPECT_LE(value, after);
    EXPECT_EQ(in.parts[1].size(), len);
    EXPECT_EQ(in.parts[1].find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz"),
              std::string_view::npos);
  }
}

// Identifiers come in fours exactly where the path's row says it hashes four
// at once. A batch is then made in groups of four, and what is left of it
// from a kept group: a batch of one takes four counter values, one of nine
// twelve (two groups, and a group kept for the ninth). Elsewhere each takes
// one.
TEST(CpuPathWidth, BatchesAreGroupedAsTheRowsWidthSays) {
  const std::size_t ran = crypto::on_every_cpu_path([](crypto::cpu_path path) {
    const std::size_t width = crypto::kernels_of(path)->simd_width;
    EXPECT_TRUE(width == 1 || width == crypto::kX4Width);
    EXPECT_EQ(crypto::current_simd_width(), width);
    for (const std::size_t count : {1, 4, 9}) {
      std::uint64_t first = 0;
      std::uint64_t after = 0;
      std::set<std::string> made;
      // A new thread has nothing kept from another path.
      std::thread([&] {
        constexpr std::size_t kStride = 30;
        std::vector<char> texts(count * kStride, '#');
        std::vector<std::uint8_t> sizes(count, 0);
        cuids_into(24, {texts.data(), kStride, sizes});
        for (std::size_t k = 0; k < count; ++k) {
          made.emplace(texts.data() + k * kStride, sizes[k]);
          EXPECT_EQ(texts[k * kStride + 24], '#') << "wrote past its identifier";
        }
        first = *cells_of_this_thread().COUNTER_INIT;
        after = *cells_of_this_thread().COUNTER;
      }).join();
      const std::size_t groups = width == 1 ? count : count / width + (count % width != 0);
      EXPECT_EQ(after - first, width == 1 ? count : groups * width) << count;
      EXPECT_EQ(made.size(), count);
      for (const std::string& text : made) EXPECT_EQ(text.size(), 24u);
    }
  });
  EXPECT_GE(ran, 1u);
}

}  // namespace
}  // namespace zavrik::idgen
