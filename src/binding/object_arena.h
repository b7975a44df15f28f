// Memory for small objects that come and go by the million: the module's
// result objects.
//
// Each object gets one slot of its exact size class (16-byte steps) from a
// 2 MiB chunk of slots of that class, and is freed on its own. Two things
// make this cheaper than a general allocator when a million new objects are
// made at once, where first touching fresh memory is most of the cost: a
// chunk asks the kernel for one huge page instead of 512 small ones, and
// chunks that empty are kept, mapped and already touched, up to kWarmBytes,
// for the next such batch instead of going straight back to the system.
//
// Not thread-safe: the caller serialises every call (the module makes and
// frees its objects under the interpreter lock). The abi3t build, which
// may run with no lock, does not use it (binding/abi3t/instance_layout.h).
#pragma once

#include <cstddef>

namespace zavrik::binding {

inline constexpr std::size_t kArenaLargestObject = 512;
inline constexpr std::size_t kArenaChunkBytes = std::size_t{1} << 21;
// Empty chunks kept for reuse: room for the objects of a list of about a
// million short identifiers.
inline constexpr std::size_t kWarmBytes = std::size_t{64} << 20;

// A slot of at least `bytes` (at most kArenaLargestObject), 16-byte
// aligned; nullptr when the system has no memory to give.
void* arena_allocate(std::size_t bytes);

// Gives back a slot from arena_allocate.
void arena_free(void* slot);

// Chunks mapped now, in use or kept warm; for tests.
std::size_t arena_chunks_mapped();

}  // namespace zavrik::binding
