// SipHash (Aumasson and Bernstein) with the number of compression and
// finalisation rounds as parameters: 2-4 is the published function, 1-3 is
// what the thread fingerprints use.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace zavrik::crypto {

using siphash_key = std::array<std::uint8_t, 16>;

template <int CompressionRounds, int FinalizationRounds>
std::uint64_t siphash(const siphash_key& key, std::span<const std::uint8_t> message);

// The two variants in use are compiled once, in siphash.cpp.
extern template std::uint64_t siphash<2, 4>(const siphash_key&, std::span<const std::uint8_t>);
extern template std::uint64_t siphash<1, 3>(const siphash_key&, std::span<const std::uint8_t>);

inline std::uint64_t siphash_2_4(const siphash_key& key, std::span<const std::uint8_t> message) {
  return siphash<2, 4>(key, message);
}
inline std::uint64_t siphash_1_3(const siphash_key& key, std::span<const std::uint8_t> message) {
  return siphash<1, 3>(key, message);
}

}  // namespace zavrik::crypto
