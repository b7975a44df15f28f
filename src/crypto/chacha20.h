// The ChaCha20 block function (RFC 8439), and many blocks at once for a
// keystream.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace zavrik::crypto {

inline constexpr std::size_t kChachaKeyBytes = 32;
inline constexpr std::size_t kChachaBlockBytes = 64;

using chacha_key = std::array<std::uint32_t, 8>;
using chacha_nonce = std::array<std::uint32_t, 3>;
using chacha_block = std::array<std::uint8_t, kChachaBlockBytes>;

// One 64-byte keystream block for the given key, 32-bit block counter and
// 96-bit nonce, as RFC 8439 section 2.3 defines it.
chacha_block chacha20_block(const chacha_key& key, std::uint32_t counter,
                            const chacha_nonce& nonce);

// Consecutive blocks counter, counter + 1, ... filling out, whose size is a
// whole number of blocks: the same bytes as that many chacha20_block calls,
// computed several blocks at a time, in the form of the processor path in
// use (dispatch.h).
void chacha20_blocks(const chacha_key& key, std::uint32_t counter, const chacha_nonce& nonce,
                     std::span<std::uint8_t> out);

// The forms dispatch.cpp chooses between: four blocks side by side in
// 128-bit vectors (SSE2 on every x86-64, NEON or plain code elsewhere), and
// eight in 256-bit ones with AVX2, or with AVX-512VL's rotates, only where
// the processor has what the name says.
void chacha20_blocks_portable(const chacha_key& key, std::uint32_t counter,
                              const chacha_nonce& nonce, std::span<std::uint8_t> out);
#if defined(__x86_64__)
void chacha20_blocks_avx2(const chacha_key& key, std::uint32_t counter, const chacha_nonce& nonce,
                          std::span<std::uint8_t> out);
void chacha20_blocks_avx512(const chacha_key& key, std::uint32_t counter, const chacha_nonce& nonce,
                            std::span<std::uint8_t> out);
#endif

}  // namespace zavrik::crypto
