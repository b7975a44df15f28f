// The identifier algorithm over replaceable sources.
//
// cuid.cpp runs it on the real clock, the thread's random generator and the
// thread's cells; tests run it on a clock set before 1970, a generator that
// records the order of its draws, or cells with the counter at its end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "idgen/base36.h"
#include "idgen/clock.h"
#include "idgen/hash.h"
#include "idgen/sizes.h"

namespace zavrik::idgen {

using fingerprint_text = std::array<char, kFingerprintChars>;

// Counter start values are drawn below this bound.
inline constexpr std::uint64_t kCounterStartBound = 476782367;

// One thread's state, each cell made on its first use. Named as the cells
// are known elsewhere in the project.
struct thread_cells {
  std::optional<std::uint64_t> COUNTER_INIT;  // the counter start, drawn once
  std::optional<std::uint64_t> COUNTER;       // the next value to hand out
  std::optional<fingerprint_text> FINGERPRINT;
};

// Who the calling thread is, for its fingerprint.
struct thread_origin {
  std::uint32_t process_id;
  std::uint64_t thread_id;  // get_thread_id() of the thread
};

template <class Random>
void write_entropy(std::uint16_t len, Random& random, char* out) {
  for (std::uint16_t i = 0; i < len; ++i) out[i] = kBase36Digits[random.template uniform<36>()];
}

template <class Random>
std::uint64_t next_count(thread_cells& cells, Random& random) {
  if (!cells.COUNTER) {
    if (!cells.COUNTER_INIT) cells.COUNTER_INIT = random.template uniform<kCounterStartBound>();
    cells.COUNTER = *cells.COUNTER_INIT;
  }
  const std::uint64_t value = *cells.COUNTER;
  // At the end of the range the counter starts over from the same start.
  cells.COUNTER = value == std::numeric_limits<std::uint64_t>::max() ? *cells.COUNTER_INIT : value + 1;
  return value;
}

inline void store_be128(uint128 value, std::uint8_t* out) {
  for (int i = 15; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

template <class Random>
const fingerprint_text& thread_fingerprint(thread_cells& cells, Random& random,
                                           const thread_origin& origin) {
  if (!cells.FINGERPRINT) {
    auto draw_128 = [&random] {
      const std::uint64_t low = random.next_u64();
      const std::uint64_t high = random.next_u64();
      return (static_cast<uint128>(high) << 64) | low;
    };
    const uint128 r1 = draw_128();
    const uint128 r2 = draw_128();
    std::array<std::uint8_t, 64> blocks{};
    store_be128(r1, &blocks[0]);
    store_be128(r2, &blocks[16]);
    store_be128(origin.process_id, &blocks[32]);
    store_be128(origin.thread_id, &blocks[48]);
    const std::array<std::string_view, 4> parts{
        std::string_view(reinterpret_cast<const char*>(&blocks[0]), 16),
        std::string_view(reinterpret_cast<const char*>(&blocks[16]), 16),
        std::string_view(reinterpret_cast<const char*>(&blocks[32]), 16),
        std::string_view(reinterpret_cast<const char*>(&blocks[48]), 16)};
    fingerprint_text text{};
    // A digest below 36^31 would give fewer than 32 digits (a chance of about
    // 2^-352); the text keeps whatever the digest gives, zero-filled after.
    hash_into(parts, kFingerprintChars, text.data());
    cells.FINGERPRINT = text;
  }
  return *cells.FINGERPRINT;
}

// Up to this len the entropy digits live on the stack.
inline constexpr std::size_t kInlineEntropy = 256;

// The steps in their fixed order: clock, entropy, counter, fingerprint,
// digest, letter. Clock and random source fail before the counter moves.
template <class Clock, class Random, class Origin>
std::size_t make_cuid(std::uint16_t len, Clock& clock, Random& random, thread_cells& cells,
                      Origin&& origin_of_thread, char* out) {
  char timestamp[kMaxUint128Digits];
  const std::size_t timestamp_size = to_base_36(milliseconds_since_epoch(clock()), timestamp);

  random.refresh();
  char inline_entropy[kInlineEntropy];
  std::string long_entropy;
  char* entropy = inline_entropy;
  if (len > kInlineEntropy) {
    long_entropy.resize(len);
    entropy = long_entropy.data();
  }
  write_entropy(len, random, entropy);

  char counter[kMaxUint64Digits];
  const std::size_t counter_size = to_base_36(next_count(cells, random), counter);

  const fingerprint_text& fingerprint = cells.FINGERPRINT
                                            ? *cells.FINGERPRINT
                                            : thread_fingerprint(cells, random, origin_of_thread());
  std::size_t fingerprint_size = kFingerprintChars;
  while (fingerprint_size > 0 && fingerprint[fingerprint_size - 1] == '\0') --fingerprint_size;

  const std::array<std::string_view, 4> parts{
      std::string_view(timestamp, timestamp_size), std::string_view(entropy, len),
      std::string_view(counter, counter_size), std::string_view(fingerprint.data(), fingerprint_size)};
  const auto digits = static_cast<std::uint16_t>(len - 1);
  const std::size_t digest_size = hash_into(parts, digits, out + 1);
  out[0] = static_cast<char>('a' + random.template uniform<26>());
  return 1 + digest_size;
}

}  // namespace zavrik::idgen
