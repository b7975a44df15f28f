// Keccak-f[1600] on four states at once, one lane of all four in each
// 256-bit AVX2 register.
//
// Compiled for AVX2 in this function only, through the target attribute, so
// that the library as a whole still runs on any x86-64 (and builds on other
// processors, where this file is empty); dispatch.cpp calls it only where
// the processor and the operating system have AVX2.
#include "crypto/keccak.h"
#include "crypto/keccak_round.h"

// The vectors inlined into the entry point never cross a call
// (keccak_round.h). GCC gives this warning at the end of the file, so it is
// silenced for the whole of it.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zavrik::crypto {

#if defined(__x86_64__)
[[gnu::target("avx2,bmi,bmi2")]] void keccak_f1600_x4_avx2(keccak_lanes_x4& states) {
  round::permute_x4(states);
}
[[gnu::target("avx2,bmi,bmi2")]] void keccak_f1600_x4_one_block_avx2(const x4_blocks& blocks,
                                                                     const x4_outs& out) {
  round::permute_x4_one_block(blocks, out);
}
#endif

}  // namespace zavrik::crypto
