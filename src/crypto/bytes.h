// Byte order, written out in full: compilers turn each into one load or
// store (with a byte swap for the big-endian ones), and nothing depends on
// the host's own order.
#pragma once

#include <cstdint>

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

}  // namespace zavrik::crypto
