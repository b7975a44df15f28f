// The sizes the identifier core is built from, each named once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace zavrik::idgen {

using uint128 = unsigned __int128;

inline constexpr std::size_t kKeccakStateBytes = 200;
inline constexpr std::size_t kKeccakLanes = 25;
inline constexpr std::size_t kDigestBytes = 64;  // SHA3-512
// FIPS 202: the capacity is twice the digest size, the rate is what is left.
inline constexpr std::size_t kRateBytes = kKeccakStateBytes - 2 * kDigestBytes;  // 72

// 36^99 < 2^512 < 36^100, so a digest has at most 100 base-36 digits.
inline constexpr std::size_t kMaxDigestDigits = 100;
inline constexpr std::size_t kMaxUint64Digits = 13;
inline constexpr std::size_t kMaxUint128Digits = 25;

// One letter in front of at most the whole digest text.
inline constexpr std::size_t kMaxCuidChars = 1 + kMaxDigestDigits;
inline constexpr std::size_t kFingerprintChars = 32;

// Four hashes run side by side: four 64-bit lanes fill one 256-bit register.
inline constexpr std::size_t kHashWays = 4;

using digest512 = std::array<std::uint8_t, kDigestBytes>;
using keccak_lanes = std::array<std::uint64_t, kKeccakLanes>;
// Four states interleaved: word kHashWays * lane + way is lane `lane` of
// state `way`, so that the same lane of all four states lies together.
using keccak_lanes_x4 = std::array<std::uint64_t, kHashWays * kKeccakLanes>;

}  // namespace zavrik::idgen
