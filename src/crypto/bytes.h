// Byte order, written out in full: compilers turn each into one load or
// store (with a byte swap for the big-endian ones), and nothing depends on
// the host's own order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace zavrik::crypto {

inline std::uint32_t load32_le(const std::uint8_t* in) {
  return std::uint32_t{in[0]} | std::uint32_t{in[1]} << 8 | std::uint32_t{in[2]} << 16 |
         std::uint32_t{in[3]} << 24;
}

inline std::uint64_t load64_le(const std::uint8_t* in) {
  return std::uint64_t{load32_le(in)} | std::uint64_t{load32_le(in + 4)} << 32;
}

inline void store32_le(std::uint32_t value, std::uint8_t* out) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
  out[2] = static_cast<std::uint8_t>(value >> 16);
  out[3] = static_cast<std::uint8_t>(value >> 24);
}

inline void store64_le(std::uint64_t value, std::uint8_t* out) {
  store32_le(static_cast<std::uint32_t>(value), out);
  store32_le(static_cast<std::uint32_t>(value >> 32), out + 4);
}

inline std::uint64_t load64_be(const std::uint8_t* in) {
  return std::uint64_t{in[0]} << 56 | std::uint64_t{in[1]} << 48 | std::uint64_t{in[2]} << 40 |
         std::uint64_t{in[3]} << 32 | std::uint64_t{in[4]} << 24 | std::uint64_t{in[5]} << 16 |
         std::uint64_t{in[6]} << 8 | std::uint64_t{in[7]};
}

// Sixteen bytes, most significant first.
inline void store128_be(unsigned __int128 value, std::uint8_t* out) {
  for (int i = 15; i >= 0; --i) {
    out[i] = static_cast<std::uint8_t>(value);
    value >>= 8;
  }
}

// Copies `size` bytes (a few dozen at most where it is used) with a few
// fixed-size moves that overlap, rather than a call into the C library's
// memcpy: at such sizes the call with its size dispatch costs more than the
// copy. An id copies a kept text this way, and hashes four short parts.
[[gnu::always_inline]] inline void copy_short(void* to, const void* from, std::size_t size) {
  auto* out = static_cast<unsigned char*>(to);
  const auto* in = static_cast<const unsigned char*>(from);
  if (size >= 16) {
    for (std::size_t at = 0; at + 16 < size; at += 16) std::memcpy(out + at, in + at, 16);
    std::memcpy(out + size - 16, in + size - 16, 16);
  } else if (size >= 8) {
    std::memcpy(out, in, 8);
    std::memcpy(out + size - 8, in + size - 8, 8);
  } else if (size >= 4) {
    std::memcpy(out, in, 4);
    std::memcpy(out + size - 4, in + size - 4, 4);
  } else if (size > 0) {
    out[0] = in[0];
    out[size / 2] = in[size / 2];
    out[size - 1] = in[size - 1];
  }
}

}  // namespace zavrik::crypto
