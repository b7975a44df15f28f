// Which process this is: the process epoch, a number that stays the same for
// the life of a process and changes in every child of fork(), however the
// child was made.
//
// A child made through the C library's fork() runs the atfork handlers; one
// made by a raw fork or clone system call (as some sandboxes, process
// snapshotters and language runtimes do) runs nothing and starts with a
// byte-for-byte copy of its parent's memory. The kernel tells the two apart
// all the same: the epoch is read from a page marked MADV_WIPEONFORK
// (Linux 4.14 and later), which reads as zeros in every child. Where the
// kernel refuses that advice, getpid() is compared with the process id the
// epoch belongs to instead, which costs a system call per check. A child
// made through fork() moves its epoch on in the fork handler, whatever its
// process id, since a child can have its parent's (pid 1 forking into a new
// pid namespace).
//
// State that a child must not share with its parent (a keyed random
// generator, a worker pool, identifiers made ahead of time) records
// process_epoch() when it is made and asks still_in_process() before each
// use. A false answer means that this is a child holding a copy, which must
// rekey, rebuild or drop it; it never touches the copy's locks, which may be
// held by threads that do not exist in the child.
//
// Out of reach: a whole machine restored from one memory snapshot more than
// once. Every restore is the same process, page for page, and nothing inside
// it can tell the copies apart. And, where the kernel refuses the wiped page,
// a child made by a raw fork or clone system call that has its parent's
// process id (a new pid namespace, or a process id used again): it runs no
// handler, and the process id is all that is left to compare.
#pragma once

#include <atomic>
#include <cstdint>

namespace zavrik::support {

// This process's epoch: never 0, the same on every call in one process, and
// different from every epoch that the process's memory holds from its
// ancestors.
std::uint64_t process_epoch();

// Whether epoch, an earlier result of process_epoch(), is this process's: on
// the hot path two loads and a comparison. Never for 0.
bool still_in_process(std::uint64_t epoch);

// The hot path of still_in_process() alone, for callers that keep their slow
// path out of line: true means this process's epoch; false means "ask
// still_in_process()" (always so where the kernel refuses the wiped page).
bool surely_in_process(std::uint64_t epoch);

// For tests: detects new processes from here on as where the kernel refuses
// MADV_WIPEONFORK, by process id alone.
void detect_new_processes_by_pid_only();

namespace process_epoch_detail {

// The current epoch, read from the page that reads as zeros in a child; or,
// where there is no such page, a cell that stays 0, so that every check
// takes the slow path.
extern std::atomic<std::atomic<std::uint64_t>*> epoch_cell;

// The slow path: settles the epoch of a process that has just found itself
// to be a child, and returns it.
std::uint64_t renew();

}  // namespace process_epoch_detail

inline std::uint64_t process_epoch() {
  const std::uint64_t seen = process_epoch_detail::epoch_cell.load(std::memory_order_relaxed)
                                 ->load(std::memory_order_acquire);
  // 0 in a child that has not settled its epoch yet, all ones while one of
  // its threads is settling it.
  if (seen - 1 < ~std::uint64_t{0} - 1) [[likely]]
    return seen;
  return process_epoch_detail::renew();
}

inline bool surely_in_process(std::uint64_t epoch) {
  // A cell holding 0 (a child that has not settled its epoch yet) or all
  // ones (one settling it) matches no epoch handed out. 0 is no epoch at
  // all, so zeroed state is never taken for this process's.
  return epoch != 0 && process_epoch_detail::epoch_cell.load(std::memory_order_relaxed)
                               ->load(std::memory_order_relaxed) == epoch;
}

inline bool still_in_process(std::uint64_t epoch) {
  if (surely_in_process(epoch)) [[likely]]
    return true;
  return epoch != 0 && process_epoch_detail::renew() == epoch;
}

}  // namespace zavrik::support
