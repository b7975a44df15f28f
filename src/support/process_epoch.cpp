#include "support/process_epoch.h"

#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <new>

namespace zavrik::support {
namespace process_epoch_detail {
namespace {

constexpr std::uint64_t kSettling = ~std::uint64_t{0};

// The epoch of the process whose memory this is. Unlike the page, it is
// copied into a child, which moves on from its parent's value: epochs only
// grow down a line of processes, so a child's never equals one its memory
// holds from an ancestor. Siblings may share one; each compares it only with
// state in its own memory.
std::atomic<std::uint64_t> last_epoch{1};

// Where the kernel refuses the page: the process the epoch belongs to, or
// minus the process that is settling a new one. A settling mark left by a
// parent's thread (a child forked in the middle) names another process and
// is taken over.
std::atomic<pid_t> epoch_owner{0};

// Read as the epoch where there is no page: it stays 0, so every check asks
// renew().
std::atomic<std::uint64_t> no_page{0};

// The page that reads as zeros in every child, holding this process's epoch
// in its first word; nullptr where the kernel would not have it.
std::atomic<std::uint64_t>* map_wiped_page() {
  const long page_size = sysconf(_SC_PAGESIZE);
  if (page_size <= 0) return nullptr;
  void* page = mmap(nullptr, static_cast<std::size_t>(page_size), PROT_READ | PROT_WRITE,
                    MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return nullptr;
#ifdef MADV_WIPEONFORK
  if (madvise(page, static_cast<std::size_t>(page_size), MADV_WIPEONFORK) == 0) {
    return new (page) std::atomic<std::uint64_t>(last_epoch.load());
  }
#endif
  munmap(page, static_cast<std::size_t>(page_size));
  return nullptr;
}

std::uint64_t renew_by_pid() {
  const pid_t self = getpid();
  pid_t owner = epoch_owner.load(std::memory_order_acquire);
  for (;;) {
    if (owner == self) return last_epoch.load(std::memory_order_relaxed);
    if (owner == -self) {
      // Another thread of this process is settling the epoch.
      sched_yield();
      owner = epoch_owner.load(std::memory_order_acquire);
      continue;
    }
    if (epoch_owner.compare_exchange_weak(owner, -self, std::memory_order_acquire)) {
      const std::uint64_t next = last_epoch.load(std::memory_order_relaxed) + 1;
      last_epoch.store(next, std::memory_order_relaxed);
      epoch_owner.store(self, std::memory_order_release);
      return next;
    }
  }
}

std::uint64_t renew_on_page(std::atomic<std::uint64_t>& page) {
  std::uint64_t seen = page.load(std::memory_order_acquire);
  for (;;) {
    if (seen == kSettling) {
      sched_yield();
      seen = page.load(std::memory_order_acquire);
      continue;
    }
    if (seen != 0) return seen;
    // A child, for the page was wiped: one thread moves the epoch on while
    // any others wait. A fork in the middle leaves a child whose page is
    // wiped again, so no thread ever waits on a settler that does not exist.
    if (page.compare_exchange_weak(seen, kSettling, std::memory_order_acquire)) {
      const std::uint64_t next = last_epoch.load(std::memory_order_relaxed) + 1;
      last_epoch.store(next, std::memory_order_relaxed);
      page.store(next, std::memory_order_release);
      return next;
    }
  }
}

// The C library's fork() runs this in the child, before anything else
// there can look; a raw fork finds out at its first check instead. The
// handler knows that it runs in a child, so it moves the epoch on itself and
// asks neither check: where madvise is taken and not carried out (qemu-user
// ignores it), the kernel leaves the parent's epoch on the page; and a child
// may have its parent's process id (a parent that is pid 1 forking into a
// new pid namespace makes a child that is pid 1 there too). The child has
// one thread yet, so nothing else is settling the epoch.
void on_fork_child() {
  const std::uint64_t next = last_epoch.load(std::memory_order_relaxed) + 1;
  last_epoch.store(next, std::memory_order_relaxed);
  epoch_owner.store(getpid(), std::memory_order_release);
  std::atomic<std::uint64_t>* cell = epoch_cell.load(std::memory_order_relaxed);
  if (cell != &no_page) cell->store(next, std::memory_order_release);
}

// Set up while the program or the module is being loaded, before any of its
// threads can record an epoch or fork. A handler that could not be
// registered costs nothing but the early start: the checks find the child
// all the same.
[[maybe_unused]] const bool set_up = [] {
  epoch_owner.store(getpid());
  if (std::atomic<std::uint64_t>* page = map_wiped_page()) epoch_cell.store(page);
  (void)pthread_atfork(nullptr, nullptr, on_fork_child);
  return true;
}();

}  // namespace

std::atomic<std::atomic<std::uint64_t>*> epoch_cell{&no_page};

std::uint64_t renew() {
  std::atomic<std::uint64_t>* cell = epoch_cell.load(std::memory_order_relaxed);
  return cell == &no_page ? renew_by_pid() : renew_on_page(*cell);
}

}  // namespace process_epoch_detail

void detect_new_processes_by_pid_only() {
  using namespace process_epoch_detail;
  last_epoch.store(process_epoch());
  epoch_owner.store(getpid());
  epoch_cell.store(&no_page);
}

}  // namespace zavrik::support
