// The object arena: slots of the size asked for that never overlap, freed
// one by one and given out again; emptied chunks kept warm up to the bound,
// and the rest given back to the system.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "binding/object_arena.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace zavrik::binding {
namespace {

struct slot {
  unsigned char* memory;
  std::size_t bytes;
  unsigned char fill;
};

// Every slot is written whole with its own byte; a slot that overlapped
// another, or memory given out twice, would show another's byte.
TEST(ObjectArena, SlotsOfEverySizeHoldTheirBytesWhileOthersComeAndGo) {
  std::mt19937_64 rng(48);
  std::vector<slot> live;
  for (int step = 0; step < 200'000; ++step) {
    if (live.empty() || rng() % 3 != 0) {
      const std::size_t bytes = rng() % (kArenaLargestObject + 1);
      auto* memory = static_cast<unsigned char*>(arena_allocate(bytes));
      ASSERT_NE(memory, nullptr);
      ASSERT_EQ(reinterpret_cast<std::uintptr_t>(memory) % 16, 0u);
      const auto fill = static_cast<unsigned char>(rng());
      std::memset(memory, fill, bytes);
      live.push_back({memory, bytes, fill});
    } else {
      const std::size_t at = rng() % live.size();
      const slot& freed = live[at];
      ASSERT_TRUE(std::all_of(freed.memory, freed.memory + freed.bytes,
                              [&](unsigned char byte) { return byte == freed.fill; }))
          << "step " << step;
      arena_free(freed.memory);
      live[at] = live.back();
      live.pop_back();
    }
  }
  for (const slot& left : live) {
    ASSERT_TRUE(std::all_of(left.memory, left.memory + left.bytes,
                            [&](unsigned char byte) { return byte == left.fill; }));
    arena_free(left.memory);
  }
}

// Objects of many chunks, all freed: chunks up to the warm bound stay mapped
// and serve the next batch without a new mapping; the rest go back. (No
// other test leaves an object in the arena.)
TEST(ObjectArena, EmptiedChunksAreKeptWarmUpToTheBound) {
  constexpr std::size_t kWarmChunks = kWarmBytes / kArenaChunkBytes;
  const std::size_t count = (kWarmChunks + 8) * (kArenaChunkBytes / 48);
  std::vector<void*> objects(count);
  for (void*& object : objects) object = arena_allocate(48);
  EXPECT_GE(arena_chunks_mapped(), kWarmChunks + 8);
  for (void* object : objects) arena_free(object);
  EXPECT_EQ(arena_chunks_mapped(), kWarmChunks);
  const std::size_t warm = arena_chunks_mapped();

  const std::size_t again = kWarmChunks * (kArenaChunkBytes / 64) / 2;
  objects.resize(again);
  for (void*& object : objects) object = arena_allocate(64);
  EXPECT_EQ(arena_chunks_mapped(), warm);
  for (void* object : objects) arena_free(object);
}

// Under AddressSanitizer a freed slot is poisoned past its free-list link, so
// that a result object used after it was freed is reported; given out again,
// it is clean.
TEST(ObjectArena, FreedSlotsArePoisonedUnderAddressSanitizer) {
#if defined(__SANITIZE_ADDRESS__)
  auto* kept = static_cast<char*>(arena_allocate(48));  // keeps the chunk from retiring
  auto* memory = static_cast<char*>(arena_allocate(48));
  EXPECT_FALSE(__asan_region_is_poisoned(memory, 48));
  arena_free(memory);
  EXPECT_TRUE(__asan_address_is_poisoned(memory + 16));
  EXPECT_TRUE(__asan_address_is_poisoned(memory + 47));
  auto* again = static_cast<char*>(arena_allocate(48));
  ASSERT_EQ(again, memory);
  EXPECT_FALSE(__asan_region_is_poisoned(again, 48));
  arena_free(again);
  arena_free(kept);
#else
  GTEST_SKIP() << "only under AddressSanitizer";
#endif
}

}  // namespace
}  // namespace zavrik::binding
