// Single identifiers made in fours.
//
// Where four digests cost little more than one, a thread that asks for one
// identifier and has none ready makes four, exactly as four calls in a row
// would (make_cuid_x4), hands out the first and keeps the other three for
// its next calls of the same len. So the one thing that differs from four
// calls in a row is when the clock was read: a kept identifier carries, in
// its digest, the moment its group was made.
//
// Rules that hold whatever the sources:
// - A call with another len drops what is kept and makes a new group.
// - What is kept was made in one process: after a fork the child's copy of
//   it is dropped unseen (the caller passes process_epoch(), and kept
//   identifiers made under another epoch are never handed out).
// - A call that finds identifiers kept reads neither the clock nor the
//   random source. A call that must make a group fails as make_cuid does:
//   the thread's cells are put back as they were, so the counter has not
//   moved, and nothing is kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "idgen/cuid.h"
#include "idgen/cuid_impl.h"
#include "idgen/keccak.h"

namespace zavrik::idgen {

// Plain data, all zero when nothing is kept, so that a thread_local one
// needs neither a constructor nor a destructor.
struct kept_cuids {
  std::array<std::array<char, kMaxCuidChars>, kHashWays> texts;
  std::array<std::uint8_t, kHashWays> sizes;
  std::uint8_t left;  // kept and not yet handed out: the last `left` texts
  std::uint16_t len;
  std::uint64_t epoch;  // the process epoch they were made in
};
static_assert(kMaxCuidChars <= 0xff, "a kept identifier's size must fit its byte");

template <class Clock, class Random, class Origin>
std::size_t make_cuid_kept(std::uint16_t len, Clock& clock, Random& random, thread_cells& cells,
                           Origin&& origin_of_thread, kept_cuids& kept, std::uint64_t epoch,
                           char* out) {
  if (kept.left > 0 && kept.len == len && kept.epoch == epoch) {
    const std::size_t at = kHashWays - kept.left;
    --kept.left;
    std::memcpy(out, kept.texts[at].data(), kept.sizes[at]);
    return kept.sizes[at];
  }

  kept.left = 0;
  const thread_cells before = cells;
  std::array<char*, kHashWays> texts;
  for (std::size_t way = 0; way < kHashWays; ++way) texts[way] = kept.texts[way].data();
  std::array<std::size_t, kHashWays> sizes;
  try {
    sizes = make_cuid_x4(len, clock, random, cells, origin_of_thread, texts);
  } catch (...) {
    // Identifiers already gathered when a later one failed were never
    // handed out: their counter values go back too.
    cells = before;
    throw;
  }
  for (std::size_t way = 0; way < kHashWays; ++way) {
    kept.sizes[way] = static_cast<std::uint8_t>(sizes[way]);
  }
  kept.len = len;
  kept.epoch = epoch;
  kept.left = kHashWays - 1;
  std::memcpy(out, kept.texts[0].data(), sizes[0]);
  return sizes[0];
}

}  // namespace zavrik::idgen
