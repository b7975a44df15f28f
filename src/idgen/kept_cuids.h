// Single identifiers made in fours.
//
// Where four digests cost little more than one, a thread that asks for one
// identifier and has none ready makes four, exactly as four calls in a row
// would (make_cuids), hands out the first and keeps the other three for
// its next calls of the same len. So the one thing that differs from four
// calls in a row is when the clock was read: a kept identifier carries, in
// its digest, the moment its group was made.
//
// A thread keeps up to kKeptGroups groups, one per len, so that two or three
// lens asked for in turn are all served from groups. A group is only worth
// making if most of it is handed out: one group costs a little over two
// identifiers made one by one. A thread whose groups are dropped with their
// identifiers unused (more lens in turn than it keeps groups, say) makes its
// identifiers one by one instead, and goes back to groups once its calls show
// that groups would be used up again. The thread keeps a balance of that:
//
// - a group used up earns one; a group dropped with one identifier unused
//   earns nothing, with two unused costs two, with three unused costs four;
// - a len whose last group was handed out in full gets a new group;
// - any other len gets a group while the balance is not below zero; below
//   it, a call that finds nothing kept makes its identifier on its own and
//   opens a tally in the group's place: the same bookkeeping with no
//   identifiers in it, so that the thread learns whether a group there
//   would have been used up, and settles the balance as a group would.
//
// So a pattern that wastes groups pays for at most a few of them before it
// makes its identifiers one by one, and then needs two to four groups'
// worth of identifiers used in full for each group it wasted (eight at
// most) before it tries again. The one group made without asking the
// balance follows a group used in full, and the two together cost less
// than their identifiers made one by one. A len asked for often among many
// others keeps its place (the least recently asked for goes) and its
// groups.
//
// Rules that hold whatever the sources:
// - Kept identifiers of each len are handed out in the order they were made,
//   each at most once. A group is dropped when a call of another len needs
//   its place and when the process epoch changes.
// - What is kept was made in one process: after a fork the child's copy of
//   it is dropped unseen (the caller passes process_epoch(), and kept
//   identifiers made under another epoch are never handed out).
// - A call that finds identifiers kept reads neither the clock nor the
//   random source. A call that must make a group fails as one made alone does:
//   the thread's cells are put back as they were, so the counter has not
//   moved, and nothing is kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "crypto/bytes.h"
#include "crypto/keccak.h"
#include "idgen/cuid.h"
#include "idgen/cuid_impl.h"

namespace zavrik::idgen {

inline constexpr std::size_t kKeptGroups = 3;

// Four identifiers of one len, or a tally of as many made one by one.
struct kept_group {
  std::array<std::array<char, kMaxCuidChars>, crypto::kX4Width> texts;
  std::array<std::uint8_t, crypto::kX4Width> sizes;
  std::uint8_t left;  // not yet handed out (or not yet made, in a tally): the last `left`
  bool tally;         // texts holds nothing: the identifiers are made one by one
  std::uint16_t len;
  std::uint64_t used_at;  // the thread's call number when last asked for
};
static_assert(kMaxCuidChars <= 0xff, "a kept identifier's size must fit its byte");

// Plain data, all zero when nothing is kept, so that a thread_local one
// needs neither a constructor nor a destructor.
struct kept_cuids {
  std::array<kept_group, kKeptGroups> groups;
  std::uint64_t calls;
  std::uint64_t epoch;  // the process epoch they were made in
  std::int8_t balance;  // groups are made while it is not below zero
};

namespace kept_detail {

inline constexpr std::int8_t kMostBalance = 2;
inline constexpr std::int8_t kLeastBalance = -8;

// A group, or a tally, ends with `left` of its identifiers never handed out.
inline void settle(kept_cuids& kept, std::size_t left) {
  static constexpr std::array<std::int8_t, crypto::kX4Width> kEarned{1, 0, -2, -4};
  const int balance = kept.balance + kEarned[left];
  kept.balance = static_cast<std::int8_t>(balance > kMostBalance    ? kMostBalance
                                          : balance < kLeastBalance ? kLeastBalance
                                                                    : balance);
}

// The place for a new group of a len that has nothing kept: the len's own,
// if it still has one, else the one asked for least recently (never used
// ones first), whose end is settled if it had identifiers left.
inline kept_group& place_for_group(kept_cuids& kept, std::uint16_t len) {
  kept_group* oldest = &kept.groups[0];
  for (kept_group& group : kept.groups) {
    if (group.len == len && group.used_at != 0) return group;
    if (group.used_at < oldest->used_at) oldest = &group;
  }
  if (oldest->left > 0) settle(kept, oldest->left);
  oldest->left = 0;
  return *oldest;
}

// A call of a len whose group is a tally: one identifier on its own.
template <class Clock, class Random, class Origin>
[[gnu::noinline]] std::size_t make_cuid_of_tally(kept_group& group, Clock& clock, Random& random,
                                                 thread_cells& cells, Origin&& origin_of_thread,
                                                 kept_cuids& kept, char* out) {
  const std::size_t size =
      make_cuids<1>(group.len, clock, random, cells, origin_of_thread, {out})[0];
  if (--group.left == 0) settle(kept, 0);
  return size;
}

// A call of a len with nothing kept: a new group, or, while groups do not
// pay, one identifier on its own and a tally.
template <class Clock, class Random, class Origin>
[[gnu::noinline]] std::size_t make_cuid_unkept(std::uint16_t len, Clock& clock, Random& random,
                                               thread_cells& cells, Origin&& origin_of_thread,
                                               kept_cuids& kept, std::uint64_t epoch, char* out) {
  if (kept.epoch != epoch) {
    kept = kept_cuids{};
    kept.epoch = epoch;
    kept.calls = 1;
  }
  kept_group& group = place_for_group(kept, len);
  // The len's last group was handed out in full: another is worth making
  // whatever the balance says of the thread's other lens.
  const bool used_up_before = group.len == len && group.used_at != 0 && !group.tally;
  group.len = len;
  group.used_at = kept.calls;
  group.tally = true;  // until a group is made: one that fails leaves no trace
  if (kept.balance < 0 && !used_up_before) {
    const std::size_t size = make_cuids<1>(len, clock, random, cells, origin_of_thread, {out})[0];
    group.left = crypto::kX4Width - 1;
    return size;
  }

  const thread_cells before = cells;
  std::array<char*, crypto::kX4Width> texts;
  for (std::size_t lane = 0; lane < crypto::kX4Width; ++lane)
    texts[lane] = group.texts[lane].data();
  std::array<std::size_t, crypto::kX4Width> sizes;
  try {
    sizes = make_cuids<crypto::kX4Width>(len, clock, random, cells, origin_of_thread, texts);
  } catch (...) {
    // Identifiers already gathered when a later one failed were never
    // handed out: their counter values go back too.
    cells = before;
    throw;
  }
  for (std::size_t lane = 0; lane < crypto::kX4Width; ++lane) {
    group.sizes[lane] = static_cast<std::uint8_t>(sizes[lane]);
  }
  group.tally = false;
  group.left = crypto::kX4Width - 1;
  crypto::copy_short(out, group.texts[0].data(), sizes[0]);
  return sizes[0];
}

}  // namespace kept_detail

// Small, so that it inlines into its caller: a call served from a group
// costs a few comparisons and a copy.
template <class Clock, class Random, class Origin>
std::size_t make_cuid_kept(std::uint16_t len, Clock& clock, Random& random, thread_cells& cells,
                           Origin&& origin_of_thread, kept_cuids& kept, std::uint64_t epoch,
                           char* out) {
  const std::uint64_t call = ++kept.calls;
  if (kept.epoch == epoch) [[likely]] {
    for (kept_group& group : kept.groups) {
      if (group.left == 0 || group.len != len) continue;
      group.used_at = call;
      if (group.tally) {
        return kept_detail::make_cuid_of_tally(group, clock, random, cells, origin_of_thread, kept,
                                               out);
      }
      const std::size_t at = crypto::kX4Width - group.left;
      const std::size_t size = group.sizes[at];
      crypto::copy_short(out, group.texts[at].data(), size);
      if (--group.left == 0) kept_detail::settle(kept, 0);
      return size;
    }
  }
  return kept_detail::make_cuid_unkept(len, clock, random, cells, origin_of_thread, kept, epoch,
                                       out);
}

}  // namespace zavrik::idgen
