// The identifier algorithm over replaceable sources.
//
// cuid.cpp runs it on the real clock, the thread's random generator and the
// thread's cells; tests run it on a clock set before 1970, a generator that
// records the order of its draws, or cells with the counter at its end.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "base36/base36.h"
#include "crypto/bytes.h"
#include "idgen/clock.h"
#include "idgen/cuid.h"
#include "idgen/hash.h"

namespace zavrik::idgen {

inline constexpr std::size_t kFingerprintChars = 32;
using fingerprint_text = std::array<char, kFingerprintChars>;

// Counter start values are drawn below this bound.
inline constexpr std::uint64_t kCounterStartBound = 476782367;

// The base-36 text of a number, kept from one identifier to the next: for
// the counter, the text of its next value, moved on by one in place; for the
// clock, the text of the last millisecond read, which the next identifiers
// of the same millisecond take over. Either is cheaper than writing the
// number out again. Good only while `value` is the number wanted; otherwise
// it is written out afresh.
struct kept_text {
  std::uint64_t value;
  std::uint8_t size;  // 0: no text kept
  std::array<char, base36::kMaxUint64Digits> digits;
};

// One thread's state, each cell made on its first use. Named as the cells
// are known elsewhere in the project.
struct thread_cells {
  std::optional<std::uint64_t> COUNTER_INIT;  // the counter start, drawn once
  std::optional<std::uint64_t> COUNTER;       // the next value to hand out
  std::optional<fingerprint_text> FINGERPRINT;
  kept_text count_text{};
  kept_text timestamp_text{};
};

// Who the calling thread is, for its fingerprint.
struct thread_origin {
  std::uint32_t process_id;
  std::uint64_t thread_id;  // get_thread_id() of the thread
};

// For tests: the calling thread's cells, as its identifiers have left them.
const thread_cells& cells_of_this_thread();

template <class Random>
[[gnu::always_inline]] inline std::uint64_t next_count(thread_cells& cells, Random& random) {
  if (!cells.COUNTER) {
    if (!cells.COUNTER_INIT) cells.COUNTER_INIT = random.template uniform<kCounterStartBound>();
    cells.COUNTER = *cells.COUNTER_INIT;
  }
  const std::uint64_t value = *cells.COUNTER;
  // At the end of the range the counter starts over from the same start.
  cells.COUNTER =
      value == std::numeric_limits<std::uint64_t>::max() ? *cells.COUNTER_INIT : value + 1;
  return value;
}

// Writes the text of `count`, the value next_count just handed out, to out
// (room for kMaxUint64Digits) and returns its size; keeps the text of the
// value after it.
inline std::size_t write_count(kept_text& kept, std::uint64_t count, char* out) {
  if (kept.size == 0 || kept.value != count) {
    kept.size = static_cast<std::uint8_t>(base36::to_base_36(count, kept.digits.data()));
  }
  const std::size_t size = kept.size;
  // The whole array: a copy of fixed size, with no call.
  std::memcpy(out, kept.digits.data(), kept.digits.size());
  if (count == std::numeric_limits<std::uint64_t>::max()) {
    kept.size = 0;  // the counter starts over
  } else {
    kept.value = count + 1;
    kept.size = static_cast<std::uint8_t>(base36::increment_base_36(kept.digits.data(), size));
  }
  return size;
}

// Writes the text of the milliseconds since the epoch to out (room for
// kMaxUint128Digits) and returns its size.
inline std::size_t write_timestamp(kept_text& kept, base36::uint128 milliseconds, char* out) {
  if (milliseconds > std::numeric_limits<std::uint64_t>::max()) {
    return base36::to_base_36(milliseconds, out);
  }
  if (kept.size == 0 || kept.value != milliseconds) {
    kept.size = static_cast<std::uint8_t>(base36::to_base_36(milliseconds, kept.digits.data()));
    kept.value = static_cast<std::uint64_t>(milliseconds);
  }
  std::memcpy(out, kept.digits.data(), kept.digits.size());
  return kept.size;
}

template <class Random>
const fingerprint_text& thread_fingerprint(thread_cells& cells, Random& random,
                                           const thread_origin& origin) {
  if (!cells.FINGERPRINT) {
    auto draw_128 = [&random] {
      const std::uint64_t low = random.next_u64();
      const std::uint64_t high = random.next_u64();
      return (static_cast<base36::uint128>(high) << 64) | low;
    };
    const base36::uint128 r1 = draw_128();
    const base36::uint128 r2 = draw_128();
    std::array<std::uint8_t, 64> blocks{};
    crypto::store128_be(r1, &blocks[0]);
    crypto::store128_be(r2, &blocks[16]);
    crypto::store128_be(origin.process_id, &blocks[32]);
    crypto::store128_be(origin.thread_id, &blocks[48]);
    const std::array<std::string_view, 4> parts{
        std::string_view(reinterpret_cast<const char*>(&blocks[0]), 16),
        std::string_view(reinterpret_cast<const char*>(&blocks[16]), 16),
        std::string_view(reinterpret_cast<const char*>(&blocks[32]), 16),
        std::string_view(reinterpret_cast<const char*>(&blocks[48]), 16)};
    fingerprint_text text{};
    // A digest below 36^31 would give fewer than 32 digits (a chance of about
    // 2^-352); the text keeps whatever the digest gives, zero-filled after.
    hash_into<1>({parts}, kFingerprintChars, {text.data()});
    cells.FINGERPRINT = text;
  }
  return *cells.FINGERPRINT;
}

// Up to this len the entropy digits live on the stack.
inline constexpr std::size_t kInlineEntropy = 256;

// The four texts of one identifier and its letter.
struct cuid_inputs {
  char timestamp[base36::kMaxUint128Digits];
  std::size_t timestamp_size;
  char inline_entropy[kInlineEntropy];
  std::string long_entropy;
  const char* entropy;
  char counter[base36::kMaxUint64Digits];
  std::size_t counter_size;
  const fingerprint_text* fingerprint;
  std::size_t fingerprint_size;
  char letter;
  std::array<std::string_view, 4> parts;
};

// Everything of one identifier but its digest, in the fixed order: clock,
// entropy, counter, fingerprint, letter. The clock and the random source
// fail before the counter moves. The letter is drawn here rather than after
// the digest: the digest draws nothing, so the order of draws is the same,
// and identifiers can then be digested four at a time.
//
// `same_reading`, when given, was gathered on the same reading of the
// clock: its timestamp text is taken over, and the clock is not read again.
//
// Inlined into its callers: a call with seven arguments and the inputs
// behind a pointer cost about 30 instructions an identifier.
template <class Clock, class Random, class Origin>
[[gnu::always_inline]] inline void gather_inputs(std::uint16_t len, Clock& clock, Random& random,
                                                 thread_cells& cells, Origin&& origin_of_thread,
                                                 cuid_inputs& in,
                                                 const cuid_inputs* same_reading = nullptr) {
  if (same_reading != nullptr) {
    // The whole array: a copy of fixed size, with no call.
    std::memcpy(in.timestamp, same_reading->timestamp, sizeof in.timestamp);
    in.timestamp_size = same_reading->timestamp_size;
  } else {
    in.timestamp_size =
        write_timestamp(cells.timestamp_text, milliseconds_since_epoch(clock()), in.timestamp);
  }

  random.refresh();
  char* entropy = in.inline_entropy;
  if (len > kInlineEntropy) {
    in.long_entropy.resize(len);
    entropy = in.long_entropy.data();
  }
  random.digits(entropy, len);
  in.entropy = entropy;

  in.counter_size = write_count(cells.count_text, next_count(cells, random), in.counter);

  in.fingerprint = cells.FINGERPRINT ? &*cells.FINGERPRINT
                                     : &thread_fingerprint(cells, random, origin_of_thread());
  in.fingerprint_size = kFingerprintChars;
  while (in.fingerprint_size > 0 && (*in.fingerprint)[in.fingerprint_size - 1] == '\0') {
    --in.fingerprint_size;
  }

  in.letter = static_cast<char>('a' + random.template uniform<26>());
  in.parts = {std::string_view(in.timestamp, in.timestamp_size), std::string_view(in.entropy, len),
              std::string_view(in.counter, in.counter_size),
              std::string_view(in.fingerprint->data(), in.fingerprint_size)};
}

// Width identifiers, one after the other as they would be made one by one,
// with their digests computed side by side and, for four, one reading of the
// clock (a reading costs about as much as a tenth of an identifier): all
// four carry the moment their group was made.
template <std::size_t Width, class Clock, class Random, class Origin>
std::array<std::size_t, Width> make_cuids(std::uint16_t len, Clock& clock, Random& random,
                                          thread_cells& cells, Origin&& origin_of_thread,
                                          const std::array<char*, Width>& out) {
  std::array<cuid_inputs, Width> in;
  std::array<crypto::message_parts, Width> parts;
  std::array<char*, Width> digests;
  for (std::size_t lane = 0; lane < Width; ++lane) {
    gather_inputs(len, clock, random, cells, origin_of_thread, in[lane],
                  lane == 0 ? nullptr : &in[0]);
    parts[lane] = in[lane].parts;
    out[lane][0] = in[lane].letter;
    digests[lane] = out[lane] + 1;
  }
  std::array<std::size_t, Width> sizes = hash_into<Width>(parts, cuid_digest_digits(len), digests);
  for (std::size_t& size : sizes) ++size;
  return sizes;
}

}  // namespace zavrik::idgen
