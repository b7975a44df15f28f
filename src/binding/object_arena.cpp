#include "binding/object_arena.h"

#include <sys/mman.h>

#include <cassert>
#include <cstdint>
#include <utility>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#define ZAVRIK_POISON(address, bytes) ASAN_POISON_MEMORY_REGION(address, bytes)
#define ZAVRIK_UNPOISON(address, bytes) ASAN_UNPOISON_MEMORY_REGION(address, bytes)
#else
#define ZAVRIK_POISON(address, bytes) ((void)(address), (void)(bytes))
#define ZAVRIK_UNPOISON(address, bytes) ((void)(address), (void)(bytes))
#endif

namespace zavrik::binding {
namespace {

constexpr std::size_t kStep = 16;
constexpr std::size_t kClasses = kArenaLargestObject / kStep;
constexpr std::size_t kWarmChunks = kWarmBytes / kArenaChunkBytes;

struct free_slot {
  free_slot* next;
};

// The head of every chunk; the slots follow it, up to the chunk's end. A
// chunk is in its class's list of usable chunks while it has a slot to
// give, and in the warm list while it is empty and kept.
struct chunk {
  chunk* previous;
  chunk* next;
  free_slot* freed;  // slots given back, to be given out again first
  char* untouched;   // slots never given out, from here to the end
  std::size_t slot_bytes;
  std::size_t live;
  bool listed;  // in its class's usable list
};
constexpr std::size_t kHeaderBytes = (sizeof(chunk) + kStep - 1) / kStep * kStep;

chunk* usable[kClasses];
chunk* warm;
// The chunk that last emptied as the one usable chunk of its class, left
// where it was, so that one object made and freed at a time (as single
// calls do) takes and gives back a slot of it without moving it between the
// lists each time. It counts among the warm chunks, also while it holds
// objects again, so that the bound on them holds either way; the next chunk
// that empties so takes its place, and a class that needs a chunk when the
// warm list has none takes it while it is empty.
chunk* kept;
std::size_t warm_count;  // the warm list's chunks, and the one kept
std::size_t mapped;

chunk* chunk_of(void* slot) {
  return reinterpret_cast<chunk*>(reinterpret_cast<std::uintptr_t>(slot) & ~(kArenaChunkBytes - 1));
}

chunk*& list_of(const chunk* c) { return usable[c->slot_bytes / kStep - 1]; }

void link(chunk*& head, chunk* c) {
  c->previous = nullptr;
  c->next = head;
  if (head != nullptr) head->previous = c;
  head = c;
}

void unlink(chunk*& head, chunk* c) {
  if (c->previous != nullptr)
    c->previous->next = c->next;
  else
    head = c->next;
  if (c->next != nullptr) c->next->previous = c->previous;
}

bool full(const chunk* c) {
  return c->freed == nullptr &&
         c->untouched + c->slot_bytes > reinterpret_cast<const char*>(c) + kArenaChunkBytes;
}

// A fresh chunk aligned to its size, so that any slot finds its chunk by
// masking its address: twice the size is mapped and the ends trimmed.
chunk* map_chunk() {
  void* memory = mmap(nullptr, 2 * kArenaChunkBytes, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(memory);
  const std::uintptr_t aligned = (start + kArenaChunkBytes - 1) & ~(kArenaChunkBytes - 1);
  if (aligned > start) munmap(memory, aligned - start);
  const std::uintptr_t end = start + 2 * kArenaChunkBytes;
  if (end > aligned + kArenaChunkBytes) {
    munmap(reinterpret_cast<void*>(aligned + kArenaChunkBytes), end - aligned - kArenaChunkBytes);
  }
  // Only a hint: a kernel without huge pages gives small ones.
  madvise(reinterpret_cast<void*>(aligned), kArenaChunkBytes, MADV_HUGEPAGE);
  ++mapped;
  return reinterpret_cast<chunk*>(aligned);
}

// The kept chunk, empty, out of its class's list and no longer kept.
chunk* take_kept() {
  chunk* c = std::exchange(kept, nullptr);
  --warm_count;
  unlink(list_of(c), c);
  c->listed = false;
  return c;
}

chunk* new_chunk(std::size_t slot_bytes) {
  chunk* c = warm;
  if (c != nullptr) {
    unlink(warm, c);
    --warm_count;
  } else if (kept != nullptr && kept->live == 0) {
    c = take_kept();
  } else {
    c = map_chunk();
    if (c == nullptr) return nullptr;
  }
  c->freed = nullptr;
  c->untouched = reinterpret_cast<char*>(c) + kHeaderBytes;
  c->slot_bytes = slot_bytes;
  c->live = 0;
  c->listed = false;
  return c;
}

void retire(chunk* c) {
  if (warm_count < kWarmChunks) {
    link(warm, c);
    ++warm_count;
  } else {
    // Whatever is mapped here next must not inherit the freed slots' poison.
    ZAVRIK_UNPOISON(c, kArenaChunkBytes);
    munmap(c, kArenaChunkBytes);
    --mapped;
  }
}

// The rarer turns of the two calls below, out of line so that their common
// path needs no saved registers.

// A chunk for the class's empty list.
[[gnu::noinline]] chunk* first_chunk(std::size_t index) {
  chunk* c = new_chunk((index + 1) * kStep);
  if (c == nullptr) return nullptr;
  link(usable[index], c);
  c->listed = true;
  return c;
}

[[gnu::noinline]] void unlist_full(chunk* c) {
  unlink(list_of(c), c);
  c->listed = false;
}

[[gnu::noinline]] void emptied(chunk* c) {
  if (c->listed && list_of(c) == c && c->next == nullptr) {
    if (kept != nullptr && kept->live == 0) {
      retire(take_kept());
    } else if (kept != nullptr) {
      kept = nullptr;
      --warm_count;
    }
    if (warm_count < kWarmChunks) {
      kept = c;
      ++warm_count;
      return;
    }
  }
  if (c->listed) unlink(list_of(c), c);
  c->listed = false;
  retire(c);
}

[[gnu::noinline]] void relist(chunk* c) {
  link(list_of(c), c);
  c->listed = true;
}

}  // namespace

void* arena_allocate(std::size_t bytes) {
  assert(bytes <= kArenaLargestObject);
  const std::size_t index = bytes == 0 ? 0 : (bytes - 1) / kStep;
  chunk* c = usable[index];
  if (c == nullptr) {
    c = first_chunk(index);
    if (c == nullptr) return nullptr;
  }
  void* slot;
  if (c->freed != nullptr) {
    slot = c->freed;
    c->freed = c->freed->next;
  } else {
    slot = c->untouched;
    c->untouched += c->slot_bytes;
  }
  ZAVRIK_UNPOISON(slot, c->slot_bytes);
  ++c->live;
  if (full(c)) unlist_full(c);
  return slot;
}

void arena_free(void* slot) {
  chunk* c = chunk_of(slot);
  auto* freed = static_cast<free_slot*>(slot);
  freed->next = c->freed;
  c->freed = freed;
  // Under AddressSanitizer an object used after it was freed is caught as
  // it would be with the system's allocator; only the link stays readable.
  ZAVRIK_POISON(reinterpret_cast<char*>(slot) + sizeof(free_slot),
                c->slot_bytes - sizeof(free_slot));
  if (--c->live == 0) {
    if (c != kept) emptied(c);
  } else if (!c->listed) {
    relist(c);
  }
}

std::size_t arena_chunks_mapped() { return mapped; }

}  // namespace zavrik::binding
