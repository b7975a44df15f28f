#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <latch>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "base36/base36.h"
#include "crypto/chacha20.h"
#include "helpers/base36_text.h"
#include "idgen/random.h"
#include "support/panic.h"

// This binary's own getrandom(): a definition in the executable comes before
// the C library's, so the generator's calls land here, exactly as a preloaded
// shim's would. It passes through to the kernel unless a test tells it to
// fail, or to hand out a counting pattern a few bytes at a time with an EINTR
// before every piece.
namespace {
std::atomic<int> getrandom_calls{0};
std::atomic<int> getrandom_error{0};
std::atomic<std::size_t> getrandom_piece{0};  // 0: pass through
std::atomic<unsigned> getrandom_pattern{0};
}  // namespace

extern "C" ssize_t getrandom(void* buffer, std::size_t length, unsigned flags) {
  const int call = ++getrandom_calls;
  if (const int error = getrandom_error.load(); error != 0) {
    errno = error;
    return -1;
  }
  if (const std::size_t piece = getrandom_piece.load(); piece != 0) {
    if (call % 2 == 1) {
      errno = EINTR;
      return -1;
    }
    const std::size_t given = std::min(piece, length);
    auto* out = static_cast<std::uint8_t*>(buffer);
    for (std::size_t i = 0; i < given; ++i) out[i] = static_cast<std::uint8_t>(getrandom_pattern++);
    return static_cast<ssize_t>(given);
  }
  return syscall(SYS_getrandom, buffer, length, flags);
}

namespace zavrik::idgen {
namespace {

using base36::uint128;
using crypto::chacha20_blocks;
using crypto::chacha_key;
using crypto::chacha_nonce;
using crypto::kChachaBlockBytes;
using crypto::kChachaKeyBytes;

std::atomic<int> source_calls{0};

// The key 00 01 ... 1f every time, counting the calls.
void counting_fixed_source(std::span<std::uint8_t> out) {
  ++source_calls;
  std::iota(out.begin(), out.end(), std::uint8_t{0});
}

class OsSource : public testing::Test {
 protected:
  void SetUp() override { source_calls = 0; }
  void TearDown() override {
    set_os_random_source(nullptr);
    getrandom_error = 0;
    getrandom_piece = 0;
  }
};

std::array<std::uint8_t, 32> draw_32_bytes(chacha_generator& random) {
  std::array<std::uint8_t, 32> bytes{};
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(random.uniform<256>());
  return bytes;
}

void draw_bytes(chacha_generator& random, std::size_t count) {
  for (; count >= 8; count -= 8) (void)random.next_u64();
  for (; count > 0; --count) (void)random.uniform<256>();
}

TEST_F(OsSource, FillFromOsCollectsPartialReadsAndRetriesInterruptions) {
  getrandom_piece = 5;
  getrandom_pattern = 0;
  getrandom_calls = 0;
  std::vector<std::uint8_t> out(103);
  fill_from_os(out);
  std::vector<std::uint8_t> expected(out.size());
  std::iota(expected.begin(), expected.end(), std::uint8_t{0});
  EXPECT_EQ(out, expected);
  EXPECT_EQ(getrandom_calls.load(), 2 * 21);  // 21 pieces, each after an EINTR
}

TEST_F(OsSource, FillFromOsFailureNamesTheError) {
  // The text between is the C library's own: glibc's "Input/output error"
  // is musl's "I/O error".
  const std::vector<std::pair<int, std::string>> cases{
      {EIO, "getrandom: " + std::string(std::strerror(EIO)) + " (errno 5)"},
      {EINVAL, "getrandom: " + std::string(std::strerror(EINVAL)) + " (errno 22)"},
  };
  for (const auto& [error, description] : cases) {
    getrandom_error = error;
    std::array<std::uint8_t, 32> out{};
    try {
      fill_from_os(out);
      ADD_FAILURE() << "no failure for errno " << error;
    } catch (const support::panic_error& failure) {
      EXPECT_EQ(std::string(failure.what()),
                "failed to read the operating system's random source: " + description);
    }
  }
}

// A kernel without the system call (before 3.17), or a seccomp filter that
// forbids it: the bytes come from /dev/urandom instead.
TEST_F(OsSource, FillFromOsReadsUrandomWhereGetrandomIsMissingOrForbidden) {
  for (const int error : {ENOSYS, EPERM}) {
    getrandom_error = error;
    getrandom_calls = 0;
    std::array<std::uint8_t, 64> first{}, second{};
    fill_from_os(first);
    fill_from_os(second);
    EXPECT_EQ(getrandom_calls.load(), 2) << "errno " << error;
    EXPECT_NE(first, second) << "errno " << error;
    EXPECT_NE(first, decltype(first){}) << "errno " << error;
  }
}

TEST_F(OsSource, FailedRefreshThrowsAndLeavesTheGeneratorDueForAKey) {
  chacha_generator random{};
  getrandom_error = EIO;
  EXPECT_THROW(random.refresh(), support::panic_error);
  getrandom_error = 0;
  ASSERT_NO_THROW(random.refresh());
  (void)random.next_u64();

  // A key worn out while the source is broken: every refresh asks again and
  // fails until the source works.
  draw_bytes(random, chacha_generator::kReseedInterval);
  getrandom_error = EFAULT;
  getrandom_calls = 0;
  try {
    random.refresh();
    ADD_FAILURE() << "refresh with a broken source succeeded";
  } catch (const support::panic_error& failure) {
    EXPECT_NE(std::string(failure.what()).find(std::string(std::strerror(EFAULT)) + " (errno 14)"),
              std::string::npos)
        << failure.what();
  }
  EXPECT_THROW(random.refresh(), support::panic_error);
  EXPECT_EQ(getrandom_calls.load(), 2);
  getrandom_error = 0;
  EXPECT_NO_THROW(random.refresh());
}

TEST_F(OsSource, AskedOnlyAtRefreshAndAgainAfterTheReseedInterval) {
  set_os_random_source(counting_fixed_source);
  chacha_generator random{};
  random.refresh();
  EXPECT_EQ(source_calls.load(), 1);
  const std::uint64_t first = random.next_u64();
  random.refresh();
  EXPECT_EQ(source_calls.load(), 1);

  // Over a thousand refills up to one byte short of the interval: draws
  // never ask, and a refresh does not yet.
  draw_bytes(random, chacha_generator::kReseedInterval - 1 - 8);
  EXPECT_EQ(source_calls.load(), 1);
  random.refresh();
  EXPECT_EQ(source_calls.load(), 1);

  (void)random.uniform<256>();  // the interval's last byte
  EXPECT_EQ(source_calls.load(), 1);
  random.refresh();
  EXPECT_EQ(source_calls.load(), 2);
  // The source gave the same key again, so a stream that starts over shows
  // that nothing buffered under the worn key was kept.
  EXPECT_EQ(random.next_u64(), first);
  // The new key starts a new interval: the next refresh does not ask.
  random.refresh();
  EXPECT_EQ(source_calls.load(), 2);
}

chacha_key key_from_bytes(const std::uint8_t* bytes) {
  chacha_key key;
  for (std::size_t i = 0; i < key.size(); ++i) {
    key[i] = std::uint32_t{bytes[4 * i]} | std::uint32_t{bytes[4 * i + 1]} << 8 |
             std::uint32_t{bytes[4 * i + 2]} << 16 | std::uint32_t{bytes[4 * i + 3]} << 24;
  }
  return key;
}

// The bytes handed out are the ChaCha20 keystream less the first 32 bytes of
// each refill, which key the next one (fast key erasure).
TEST_F(OsSource, HandsOutKeystreamAndWithholdsEachNextKey) {
  set_os_random_source(counting_fixed_source);
  chacha_generator random{};
  random.refresh();
  std::array<std::uint8_t, kChachaKeyBytes> key_bytes;
  std::iota(key_bytes.begin(), key_bytes.end(), std::uint8_t{0});  // what the source gives
  chacha_key key = key_from_bytes(key_bytes.data());
  std::vector<std::uint8_t> keystream(chacha_generator::kRefillBlocks * kChachaBlockBytes);
  for (int refill = 0; refill < 3; ++refill) {
    chacha20_blocks(key, 0, chacha_nonce{}, keystream);
    for (std::size_t i = kChachaKeyBytes; i < keystream.size(); ++i) {
      ASSERT_EQ(random.uniform<256>(), keystream[i]) << "refill " << refill << ", byte " << i;
    }
    key = key_from_bytes(keystream.data());
  }
  EXPECT_EQ(source_calls.load(), 1);
}

#ifndef NDEBUG
TEST(ChachaGeneratorDeathTest, DrawBeforeTheFirstRefreshIsCaught) {
  EXPECT_DEATH(
      {
        chacha_generator random{};
        (void)random.uniform<36>();
      },
      "refresh");
}
#endif

// A chi-square statistic over buckets of equal or known probability, against
// the critical value for p = 1e-6 (Wilson-Hilferty, which errs slightly
// high), so that a correct generator fails about once in a million runs.
double chi_square_critical_value(std::size_t degrees_of_freedom) {
  constexpr double kZ = 4.753424;  // the standard normal quantile for 1 - 1e-6
  const double v = 2.0 / (9.0 * static_cast<double>(degrees_of_freedom));
  return static_cast<double>(degrees_of_freedom) * std::pow(1.0 - v + kZ * std::sqrt(v), 3);
}

double chi_square(const std::vector<std::uint64_t>& observed, const std::vector<double>& expected) {
  double sum = 0;
  for (std::size_t i = 0; i < observed.size(); ++i) {
    const double difference = static_cast<double>(observed[i]) - expected[i];
    sum += difference * difference / expected[i];
  }
  return sum;
}

// The statistical tests take their keys from a source seeded per test, so
// that a failure can be run again: it prints its seed, and
// ZAVRIK_TEST_SEED=<seed> replays exactly the same draws.
std::atomic<std::uint64_t> seeded_source_state{0};

// SplitMix64 over the seed: every key it gives (first and reseeds) differs.
void seeded_source(std::span<std::uint8_t> out) {
  for (std::size_t i = 0; i < out.size(); i += 8) {
    std::uint64_t z = seeded_source_state.fetch_add(0x9e3779b97f4a7c15) + 0x9e3779b97f4a7c15;
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9;
    z = (z ^ (z >> 27)) * 0x94d049bb133111eb;
    z ^= z >> 31;
    for (std::size_t j = i; j < std::min(out.size(), i + 8); ++j, z >>= 8) {
      out[j] = static_cast<std::uint8_t>(z);
    }
  }
}

class SeededSource : public testing::Test {
 protected:
  void SetUp() override {
    const char* setting = std::getenv("ZAVRIK_TEST_SEED");
    seed_ = setting != nullptr
                ? std::strtoull(setting, nullptr, 10)
                : (std::uint64_t{std::random_device{}()} << 32) | std::random_device{}();
    seeded_source_state = seed_;
    set_os_random_source(seeded_source);
  }
  void TearDown() override { set_os_random_source(nullptr); }
  std::string replay() const { return "replay with ZAVRIK_TEST_SEED=" + std::to_string(seed_); }

 private:
  std::uint64_t seed_ = 0;
};

template <class BoundConstant>
class UniformDraw : public SeededSource {};

using Bounds = testing::Types<
    std::integral_constant<std::uint64_t, 26>, std::integral_constant<std::uint64_t, 36>,
    std::integral_constant<std::uint64_t, 255>, std::integral_constant<std::uint64_t, 476782367>>;
TYPED_TEST_SUITE(UniformDraw, Bounds);

// A word is drawn again exactly when its product with Bound has its low 64
// bits below 2^64 mod Bound: one word more for those, none for the rest.
TEST(UniformOfWords, DrawsAgainExactlyBelowTheThreshold) {
  constexpr std::uint64_t kBound = 476782367;  // the counter start's bound, odd
  constexpr std::uint64_t kThreshold = (0 - kBound) % kBound;
  static_assert(kThreshold > 1);
  // The word whose product has the low bits `low`: low times the inverse of
  // Bound modulo 2^64 (Newton's steps, each doubling the bits that hold).
  std::uint64_t inverse = kBound;
  for (int step = 0; step < 5; ++step) inverse *= 2 - kBound * inverse;
  ASSERT_EQ(kBound * inverse, 1u);
  const auto words_used = [](std::vector<std::uint64_t> words, std::uint64_t& value) {
    std::size_t next = 0;
    value = uniform_of_words<kBound>([&] { return words.at(next++); });
    return next;
  };
  std::uint64_t value = 0;
  EXPECT_EQ(words_used({0, std::uint64_t{1} << 63}, value), 2u);
  EXPECT_EQ(value, kBound / 2);  // 2^63 * Bound / 2^64
  EXPECT_EQ(words_used({(kThreshold - 1) * inverse, std::uint64_t{1} << 63}, value), 2u);
  EXPECT_EQ(words_used({kThreshold * inverse}, value), 1u);
  EXPECT_EQ(words_used({kBound * inverse}, value), 1u);  // the word 1
  EXPECT_EQ(value, 0u);
}

// Small bounds are counted value by value. A large bound is counted twice
// over 256 buckets: by its leading part (value * 256 / Bound) and by its low
// byte (value % 256), each bucket expected in proportion to how many values
// fall into it.
TYPED_TEST(UniformDraw, PassesChiSquare) {
  constexpr std::uint64_t kBound = TypeParam::value;
  constexpr std::uint64_t kBuckets = std::min<std::uint64_t>(kBound, 256);
  constexpr std::uint64_t kDraws = 4000 * kBuckets;
  SCOPED_TRACE(this->replay());
  chacha_generator random{};
  random.refresh();

  std::vector<std::uint64_t> leading(kBuckets), low(kBuckets);
  for (std::uint64_t i = 0; i < kDraws; ++i) {
    if (i % 100000 == 0) random.refresh();  // as identifiers would
    const std::uint64_t value = random.template uniform<kBound>();
    ASSERT_LT(value, kBound);
    ++leading[static_cast<std::size_t>(uint128{value} * kBuckets / kBound)];
    ++low[value % kBuckets];
  }

  // Bucket i of the leading part holds the values v with
  // i * Bound <= v * 256 < (i + 1) * Bound.
  auto first_value_in = [](uint128 bucket) {
    return static_cast<double>((bucket * kBound + kBuckets - 1) / kBuckets);
  };
  std::vector<double> expected_leading(kBuckets), expected_low(kBuckets);
  for (std::uint64_t i = 0; i < kBuckets; ++i) {
    const double values_leading = first_value_in(i + 1) - first_value_in(i);
    const double values_low = static_cast<double>(kBound / kBuckets + (i < kBound % kBuckets));
    expected_leading[i] = kDraws * values_leading / static_cast<double>(kBound);
    expected_low[i] = kDraws * values_low / static_cast<double>(kBound);
  }
  const double critical = chi_square_critical_value(kBuckets - 1);
  EXPECT_LT(chi_square(leading, expected_leading), critical);
  EXPECT_LT(chi_square(low, expected_low), critical);
}

// Calls of 29 digits: two whole words and a tail of five. Each position is
// counted on its own, all positions together, and neighbours as pairs, which
// a digit that depends on the one before it would fail.
using DigitDraw = SeededSource;

TEST_F(DigitDraw, PassesChiSquarePerPositionOverallAndInPairs) {
  constexpr std::size_t kLength = 29;
  constexpr std::size_t kCalls = 4000 * 36;
  SCOPED_TRACE(replay());
  chacha_generator random{};
  random.refresh();

  std::vector<std::vector<std::uint64_t>> per_position(kLength, std::vector<std::uint64_t>(36));
  std::vector<std::uint64_t> overall(36), pairs(36 * 36);
  const std::string alphabet = "0123456789abcdefghijklmnopqrstuvwxyz";
  for (std::size_t call = 0; call < kCalls; ++call) {
    if (call % 10000 == 0) random.refresh();  // as identifiers would
    char text[kLength];
    random.digits(text, kLength);
    std::size_t previous = 0;
    for (std::size_t i = 0; i < kLength; ++i) {
      const std::size_t digit = alphabet.find(text[i]);
      ASSERT_NE(digit, std::string::npos) << "character " << int{text[i]};
      ++per_position[i][digit];
      ++overall[digit];
      if (i > 0) ++pairs[36 * previous + digit];
      previous = digit;
    }
  }

  const double critical = chi_square_critical_value(35);
  for (std::size_t i = 0; i < kLength; ++i) {
    EXPECT_LT(chi_square(per_position[i], std::vector<double>(36, kCalls / 36.0)), critical)
        << "position " << i;
  }
  EXPECT_LT(chi_square(overall, std::vector<double>(36, kCalls * kLength / 36.0)), critical);
  EXPECT_LT(chi_square(pairs, std::vector<double>(36 * 36, kCalls * (kLength - 1) / 1296.0)),
            chi_square_critical_value(36 * 36 - 1));
}

// The digits are the keystream's words below 3 * 36^12, each reduced modulo
// 36^12 and written as twelve digits; a call's last word gives only as many
// of its last digits as the call still needs, and nothing of it is kept.
TEST_F(OsSource, DigitsFollowFromTheKeystreamWords) {
  set_os_random_source(counting_fixed_source);
  chacha_generator random{}, words{};
  random.refresh();
  words.refresh();
  std::uint64_t chunk = 1;
  for (int i = 0; i < 12; ++i) chunk *= 36;
  int rejected = 0;
  for (std::size_t count : {0, 1, 11, 12, 13, 24, 29, 300}) {
    std::string expected;
    while (expected.size() < count) {
      const std::uint64_t word = words.next_u64();
      if (word >= 3 * chunk) {
        ++rejected;
        continue;
      }
      const std::string text = base36::base36_text(word % chunk);
      const std::string twelve = std::string(12 - text.size(), '0') + text;
      expected += twelve.substr(12 - std::min<std::size_t>(12, count - expected.size()));
    }
    std::string drawn(count, '\0');
    random.digits(drawn.data(), count);
    EXPECT_EQ(drawn, expected) << "count " << count;
  }
  EXPECT_GT(rejected, 0);  // the fixed key's stream has words to reject
  EXPECT_EQ(random.next_u64(), words.next_u64());
}

// A child of fork() starts with a copy of its parent's generator, buffered
// bytes included; after refresh() the two must go separate ways.
TEST(ThreadGeneratorFork, ChildDrawsDifferFromTheParentsNextDraws) {
  chacha_generator& random = thread_generator();
  random.refresh();
  (void)random.next_u64();  // leave the buffer part-used, as a busy thread would

  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    close(pipe_ends[0]);
    int status = 0;
    try {
      random.refresh();
      const std::array<std::uint8_t, 32> drawn = draw_32_bytes(random);
      if (write(pipe_ends[1], drawn.data(), drawn.size()) != static_cast<ssize_t>(drawn.size())) {
        status = 3;
      }
    } catch (...) {
      status = 2;
    }
    _exit(status);
  }
  close(pipe_ends[1]);
  random.refresh();
  const std::array<std::uint8_t, 32> parent_drawn = draw_32_bytes(random);

  std::array<std::uint8_t, 32> child_drawn{};
  std::size_t received = 0;
  while (received < child_drawn.size()) {
    const ssize_t got =
        read(pipe_ends[0], child_drawn.data() + received, child_drawn.size() - received);
    if (got <= 0) break;
    received += static_cast<std::size_t>(got);
  }
  close(pipe_ends[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child status " << status;
  ASSERT_EQ(received, child_drawn.size());
  EXPECT_NE(child_drawn, parent_drawn);
}

TEST(ThreadGenerator, EachThreadHasItsOwnGeneratorAndStream) {
  struct seen_on_thread {
    const chacha_generator* generator = nullptr;
    bool same_on_every_call = false;
    std::array<std::uint8_t, 32> drawn{};
  };
  std::array<seen_on_thread, 2> seen;
  // Both threads stay alive until both have looked, so that the second
  // cannot be handed the storage of a first that has already ended.
  std::latch both_looked(2);
  auto look = [&both_looked](seen_on_thread& out) {
    chacha_generator& random = thread_generator();
    out.generator = &random;
    out.same_on_every_call = &thread_generator() == &random;
    random.refresh();
    out.drawn = draw_32_bytes(random);
    both_looked.arrive_and_wait();
  };
  std::thread first(look, std::ref(seen[0]));
  std::thread second(look, std::ref(seen[1]));
  first.join();
  second.join();

  EXPECT_TRUE(seen[0].same_on_every_call);
  EXPECT_TRUE(seen[1].same_on_every_call);
  EXPECT_NE(seen[0].generator, seen[1].generator);
  EXPECT_NE(seen[0].drawn, seen[1].drawn);
}

// Whatever was handed out, through either kind of draw, is gone from the
// generator's memory: a later look at the state tells nothing of it.
TEST_F(OsSource, HandedOutBytesLeaveNoCopyInTheState) {
  set_os_random_source(counting_fixed_source);
  chacha_generator random{};
  random.refresh();
  std::array<std::uint8_t, 16> by_bytes{};
  for (auto& byte : by_bytes) byte = static_cast<std::uint8_t>(random.uniform<256>());
  std::array<std::uint8_t, 16> by_words{};
  for (std::size_t i = 0; i < by_words.size(); i += 8) {
    const std::uint64_t word = random.next_u64();
    std::memcpy(by_words.data() + i, &word, 8);
  }
  std::array<std::uint8_t, sizeof(chacha_generator)> state;
  std::memcpy(state.data(), &random, sizeof random);
  for (const auto* drawn : {&by_bytes, &by_words}) {
    EXPECT_EQ(std::search(state.begin(), state.end(), drawn->begin(), drawn->end()), state.end());
  }
}

// Words that straddle a refill are the served keystream read least
// significant byte first, like every other word.
TEST_F(OsSource, WordsAcrossARefillFollowTheServedKeystream) {
  set_os_random_source(counting_fixed_source);
  chacha_generator random{};
  random.refresh();
  std::array<std::uint8_t, kChachaKeyBytes> key_bytes;
  std::iota(key_bytes.begin(), key_bytes.end(), std::uint8_t{0});
  chacha_key key = key_from_bytes(key_bytes.data());
  std::vector<std::uint8_t> served, keystream(chacha_generator::kRefillBlocks * kChachaBlockBytes);
  for (int refill = 0; refill < 2; ++refill) {
    chacha20_blocks(key, 0, chacha_nonce{}, keystream);
    served.insert(served.end(), keystream.begin() + kChachaKeyBytes, keystream.end());
    key = key_from_bytes(keystream.data());
  }
  std::size_t at = 3;  // three single bytes first, so that one word straddles the refill
  for (std::size_t i = 0; i < at; ++i) ASSERT_EQ(random.uniform<256>(), served[i]);
  for (; at + 8 <= served.size(); at += 8) {
    std::uint64_t expected = 0;
    for (int i = 7; i >= 0; --i)
      expected = expected << 8 | served[at + static_cast<std::size_t>(i)];
    ASSERT_EQ(random.next_u64(), expected) << "at byte " << at;
  }
}

}  // namespace
}  // namespace zavrik::idgen
