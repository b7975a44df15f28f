// Keccak-f[1600], the permutation under SHA3-512.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zavrik::crypto {

inline constexpr std::size_t kKeccakStateBytes = 200;
inline constexpr std::size_t kKeccakLanes = 25;
using keccak_lanes = std::array<std::uint64_t, kKeccakLanes>;

// Four states side by side, in the kernels' own layout, which nothing outside
// them depends on: states go in and lanes come out through the two functions
// below. (Today word 4 * lane + s is lane `lane` of state s, the SIMD lane s
// of a 256-bit register, so that one lane of all four fills the register,
// and states 0-1 and 2-3 of a lane lie in adjacent 16 bytes, as a 128-bit
// kernel of SIMD width 2 would want them.)
// The SIMD width of the four-state (x4) kernels.
inline constexpr std::size_t kX4Width = 4;
struct keccak_lanes_x4 {
  alignas(32) std::array<std::uint64_t, kX4Width * kKeccakLanes> words;
};

// Applies the 24 rounds to the state, lanes indexed x + 5 * y, in the form
// of the processor path in use (dispatch.h).
void keccak_f1600(keccak_lanes& state);

// Applies keccak_f1600 to each of four interleaved states, on the path in
// use: with AVX2 or AVX-512, all four at once; one after another elsewhere.
void keccak_f1600_x4(keccak_lanes_x4& states);

// State s becomes lanes[s][0 .. count) followed by zero lanes, for each
// of the four: a whole state (count kKeccakLanes), or the one block of a
// short message.
void keccak_x4_set_lanes(keccak_lanes_x4& states,
                         const std::array<const std::uint64_t*, kX4Width>& lanes,
                         std::size_t count);

// The first `count` lanes of each state, to lanes[s].
void keccak_x4_extract_lanes(const keccak_lanes_x4& states,
                             const std::array<std::uint64_t*, kX4Width>& lanes, std::size_t count);

// Four states of one block each, the whole of SHA3-512 of four messages
// shorter than the rate once they are padded: state s is
// blocks[s][0 .. kOneBlockLanes) followed by zero lanes, the four are
// permuted side by side, and the first kOneBlockOutLanes lanes of each go to
// out[s] as one number, in the order a digest is read as a number, its
// first byte the most significant: out[s][i] is lane kOneBlockOutLanes - 1
// - i with its bytes reversed. On the vector paths the lanes go straight
// between the blocks and the registers, transposed and byte-reversed there
// (one byte shuffle for four lanes), and the states never touch memory.
inline constexpr std::size_t kOneBlockLanes = 9;
inline constexpr std::size_t kOneBlockOutLanes = 8;
using x4_blocks = std::array<const std::uint64_t*, kX4Width>;
using x4_outs = std::array<std::uint64_t*, kX4Width>;
void keccak_f1600_x4_one_block(const x4_blocks& blocks, const x4_outs& out);

// The forms of each path, which dispatch.cpp chooses between and tests hold
// against each other.
void keccak_f1600_portable(keccak_lanes& state);
void keccak_f1600_x4_portable(keccak_lanes_x4& states);
void keccak_f1600_x4_one_block_portable(const x4_blocks& blocks, const x4_outs& out);
#if defined(__x86_64__)
// Only where the processor has what the name says: elsewhere they are an
// illegal instruction.
void keccak_f1600_bmi(keccak_lanes& state);
void keccak_f1600_x4_bmi(keccak_lanes_x4& states);
void keccak_f1600_x4_one_block_bmi(const x4_blocks& blocks, const x4_outs& out);
void keccak_f1600_x4_avx2(keccak_lanes_x4& states);
void keccak_f1600_x4_one_block_avx2(const x4_blocks& blocks, const x4_outs& out);
void keccak_f1600_x4_avx512(keccak_lanes_x4& states);
void keccak_f1600_x4_one_block_avx512(const x4_blocks& blocks, const x4_outs& out);
#endif

// The constants of the step mappings, shared by every form of the
// permutation below so that each is written down once.
inline constexpr std::size_t kKeccakRounds = 24;

// iota: the round constant of each round, FIPS 202 Algorithm 6 (the values
// of rc(t) gathered into lanes).
inline constexpr std::array<std::uint64_t, kKeccakRounds> kKeccakRoundConstants = {
    0x0000000000000001, 0x0000000000008082, 0x800000000000808a, 0x8000000080008000,
    0x000000000000808b, 0x0000000080000001, 0x8000000080008081, 0x8000000000008009,
    0x000000000000008a, 0x0000000000000088, 0x0000000080008009, 0x000000008000000a,
    0x000000008000808b, 0x800000000000008b, 0x8000000000008089, 0x8000000000008003,
    0x8000000000008002, 0x8000000000000080, 0x000000000000800a, 0x800000008000000a,
    0x8000000080008081, 0x8000000000008080, 0x0000000080000001, 0x8000000080008008,
};

// rho: the rotation of each lane, by FIPS 202 Algorithm 2. Lane (1, 0) is
// rotated by 1, and walking (x, y) -> (y, 2x + 3y) the offsets grow by the
// triangular numbers (t + 1)(t + 2) / 2; lane (0, 0) stays where it is.
inline constexpr std::array<unsigned, kKeccakLanes> kKeccakRhoOffsets = [] {
  std::array<unsigned, kKeccakLanes> offsets{};
  std::size_t x = 1;
  std::size_t y = 0;
  for (unsigned t = 0; t < 24; ++t) {
    offsets[x + 5 * y] = ((t + 1) * (t + 2) / 2) % 64;
    const std::size_t next_y = (2 * x + 3 * y) % 5;
    x = y;
    y = next_y;
  }
  return offsets;
}();

// pi: FIPS 202 Algorithm 3 sets A'[x, y] = A[x + 3y, x]. This is the lane
// of the input that each lane of the output comes from.
inline constexpr std::array<std::size_t, kKeccakLanes> kKeccakPiSource = [] {
  std::array<std::size_t, kKeccakLanes> source{};
  for (std::size_t x = 0; x < 5; ++x) {
    for (std::size_t y = 0; y < 5; ++y) source[x + 5 * y] = (x + 3 * y) % 5 + 5 * x;
  }
  return source;
}();

}  // namespace zavrik::crypto
