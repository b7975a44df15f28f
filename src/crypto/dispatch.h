// Which form of the hot code runs on this processor: the one place that decides.
//
// The paths are levels, each needing what the one before it needs and more:
//
//   portable  plain x86-64 (or any other processor): Keccak in C++ alone,
//             ChaCha20 four blocks at once in 128-bit vectors
//   bmi       Keccak with andn and rorx (BMI1, BMI2)
//   avx2      as bmi, and four Keccak states at once in 256-bit registers,
//             ChaCha20 eight blocks at once
//   avx512    as avx2, the four states and the eight blocks with AVX-512VL's
//             rotates (and ternary logic), still in 256-bit registers (the
//             operating system saving the mask and 512-bit state)
//
// The processor is asked directly, through cpuid and xgetbv, and never
// through the compiler's runtime (__builtin_cpu_supports, target_clones,
// ifunc): some toolchains ship that runtime as a stub and some C libraries
// have no ifunc, and the choice must be the same under all of them. A path
// that needs wide registers also needs the operating system to save them,
// which xgetbv reports.
//
// Each path's row in dispatch.cpp answers both questions the hot code asks:
// which kernels run, and how many states they hash at once to advantage (its
// SIMD width). Callers ask the row, through the functions below, and never
// compare paths.
//
// The choice is made once, on the first use, and is the best path the
// processor has. ZAVRIK_CPU_PATH (portable, bmi, avx2 or avx512) in the
// environment at that moment caps it, so that any program can be run on a
// lower path; a name it does not know changes nothing. Before a path is
// taken its kernels must give known answers (SHA3-512, single and four at
// once, and ChaCha20); a path that gives a wrong one is passed over for the
// next below it (a few microseconds, once a process), which guards the paths
// that the test machine could not run.
//
// A further path is one more enum value here and one more row in dispatch.cpp.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "crypto/chacha20.h"
#include "crypto/keccak.h"

namespace zavrik::crypto {

enum class cpu_path : std::uint8_t { portable, bmi, avx2, avx512 };

// The kernels one path runs: the forms of Keccak-f[1600] (whole states, and
// one block each of four short messages), how many states it hashes at once
// (its SIMD width: kX4Width where f1600_x4 permutes them side by side, 1
// where it permutes them in turn and hashing in fours would only cost), and
// the ChaCha20 refill of a keystream.
struct path_kernels {
  void (*f1600)(keccak_lanes& state);
  void (*f1600_x4)(keccak_lanes_x4& states);
  void (*f1600_x4_one_block)(const x4_blocks& blocks, const x4_outs& out);
  std::size_t simd_width;
  void (*chacha20_blocks)(const chacha_key& key, std::uint32_t counter, const chacha_nonce& nonce,
                          std::span<std::uint8_t> out);
};

// Every path this build knows, portable first, whether or not this processor
// has it.
std::span<const cpu_path> all_cpu_paths();
std::string_view cpu_path_name(cpu_path path);
bool cpu_path_supported(cpu_path path);
// The kernels of a path, or null for a path this build does not have.
const path_kernels* kernels_of(cpu_path path);

// Whether the kernels give the known answers: SHA3-512 with one state and
// with four, whole states and one block each, and the ChaCha20 refill as
// single blocks make it.
bool kernels_pass_known_answers(const path_kernels& kernels);

// The best path the processor has, capped by a setting as ZAVRIK_CPU_PATH takes it.
cpu_path cpu_path_for_setting(std::string_view setting);

// The path in use (chosen now if it was not yet).
cpu_path current_cpu_path();

// How many states the path in use hashes at once (its row's SIMD width): 1
// or kX4Width.
std::size_t current_simd_width();

// For tests and benchmarks: runs `path` from now on, in every thread, and
// returns true; returns false and changes nothing if the processor does not
// have it. Not meant to be called while other threads are hashing.
bool force_cpu_path(cpu_path path);

// For tests: from the next choice on, `path` offers `kernels` in place of
// its own (null: its own again), and forget_cpu_path_choice makes the next
// use choose again as the first use in a process does. Neither is meant to
// be called while other threads are hashing.
void replace_kernels(cpu_path path, const path_kernels* kernels);
void forget_cpu_path_choice();

}  // namespace zavrik::crypto
