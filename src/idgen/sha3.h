// SHA3-512 as FIPS 202 defines it (SHA3 padding, not the earlier Keccak one).
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "idgen/sizes.h"

namespace zavrik::idgen {

class sha3_512 {
 public:
  void update(std::span<const std::uint8_t> bytes);
  void update(std::string_view bytes);
  // Pads, squeezes and returns the digest. The object is spent afterwards.
  digest512 finish();

  // finish() in two halves, so that the last permutation of several hashes
  // can run side by side: pad() returns the state due for its last
  // permutation (the object is spent afterwards), and squeeze() reads the
  // digest from that state once it is permuted.
  const keccak_lanes& pad();
  static digest512 squeeze(const keccak_lanes& permuted);

 private:
  void absorb_block();

  keccak_lanes state_{};
  // The block being filled, absorbed into the state when it is full: parts
  // of a few bytes each cost a copy, not a shift and XOR per byte.
  std::array<std::uint8_t, kRateBytes> block_;
  std::size_t position_ = 0;  // bytes of block_ filled
};

digest512 sha3_512_of(std::span<const std::uint8_t> bytes);

}  // namespace zavrik::idgen
