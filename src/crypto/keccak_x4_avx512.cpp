// Keccak-f[1600] on four states at once with AVX-512VL: the same 256-bit
// registers as the AVX2 kernel, where the compiler makes each rotate one
// vprolq and chi and theta's xors one vpternlogq each (checked in the
// object code: objdump -d keccak_x4_avx512.cpp.o).
//
// As for AVX2, only this function is compiled for the instruction set;
// dispatch.cpp calls it only where the processor has AVX-512F and VL and the
// operating system saves the mask and 512-bit state.
#include "crypto/keccak.h"
#include "crypto/keccak_round.h"

// The vectors inlined into the entry point never cross a call
// (keccak_round.h). GCC gives this warning at the end of the file, so it is
// silenced for the whole of it.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace zavrik::crypto {

#if defined(__x86_64__)
[[gnu::target("avx512f,avx512vl,avx2,bmi,bmi2")]] void keccak_f1600_x4_avx512(
    keccak_lanes_x4& states) {
  round::permute_x4(states);
}
[[gnu::target("avx512f,avx512vl,avx2,bmi,bmi2")]] void keccak_f1600_x4_one_block_avx512(
    const x4_blocks& blocks, const x4_outs& out) {
  round::permute_x4_one_block(blocks, out);
}
#endif

}  // namespace zavrik::crypto
