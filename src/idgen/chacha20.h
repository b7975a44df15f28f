// The ChaCha20 block function (RFC 8439), the keystream under the per-thread
// random generator.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zavrik::idgen {

inline constexpr std::size_t kChachaKeyBytes = 32;
inline constexpr std::size_t kChachaBlockBytes = 64;

using chacha_key = std::array<std::uint32_t, 8>;
using chacha_nonce = std::array<std::uint32_t, 3>;
using chacha_block = std::array<std::uint8_t, kChachaBlockBytes>;

// One 64-byte keystream block for the given key, 32-bit block counter and
// 96-bit nonce, as RFC 8439 section 2.3 defines it.
chacha_block chacha20_block(const chacha_key& key, std::uint32_t counter, const chacha_nonce& nonce);

// Consecutive blocks counter, counter + 1, ... filling out, whose size is a
// whole number of blocks: the same bytes as that many chacha20_block calls,
// computed several blocks at a time.
void chacha20_blocks(const chacha_key& key, std::uint32_t counter, const chacha_nonce& nonce,
                     std::span<std::uint8_t> out);

}  // namespace zavrik::idgen
