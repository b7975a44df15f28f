/*
 * Computes SHA3-512 by gathering message bytes in a block buffer and XORing each full block into
 * the state before permuting it. Finishing pads what remains, permutes once more and reads the
 * digest from the first lanes. The four-way path shares only that last permutation.
 */
#include "idgen/sha3.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "idgen/bytes.h"
#include "idgen/keccak.h"

namespace zavrik::idgen {

void sha3_512::absorb_block() {
  // Only the first 9 of the 25 lanes take message bytes; the rest change through the permutation
  // alone.
  for (std::size_t lane = 0; lane < kRateBytes / 8; ++lane) {
    state_[lane] ^= load64_le(block_.data() + 8 * lane);
  }
}

void sha3_512::update(std::span<const std::uint8_t> bytes) {
  const std::uint8_t* next = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    const std::size_t taken = std::min(left, kRateBytes - position_);
    std::memcpy(block_.data() + position_, next, taken);
    position_ += taken;
    next += taken;
    left -= taken;
    // Emptying a full block at once keeps position_ below the rate, as pad() needs: a 72-byte
    // message leaves 0, and its padding fills another block.
    if (position_ == kRateBytes) {
      absorb_block();
      keccak_f1600(state_);
      position_ = 0;
    }
  }
}

void sha3_512::update(std::string_view bytes) {
  update(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

const keccak_lanes& sha3_512::pad() {
  assert(position_ < kRateBytes);
  // Clears stale bytes before the XORs below. With position_ at 71 both hit the same byte, giving
  // 0x86.
  std::memset(block_.data() + position_, 0, kRateBytes - position_);
  // The SHA3 domain bits 01, then the first 1 of pad10*1 ...
  block_[position_] ^= 0x06;
  // ... and its last 1 at the end of the block.
  block_[kRateBytes - 1] ^= 0x80;
  absorb_block();
  return state_;
}

template <class LaneOf>
digest512 sha3_512::squeeze(LaneOf lane_of) {
  // The digest is shorter than the rate: one permutation gives all of it.
  static_assert(kDigestBytes <= kRateBytes && kDigestBytes % 8 == 0);
  digest512 digest;
  for (std::size_t lane = 0; lane < kDigestBytes / 8; ++lane)
    store64_le(lane_of(lane), digest.data() + 8 * lane);
  return digest;
}

digest512 sha3_512::finish() {
  pad();
  keccak_f1600(state_);
  return squeeze([this](std::size_t lane) { return state_[lane]; });
}

std::array<digest512, kHashWays> sha3_512::finish_x4(std::array<sha3_512, kHashWays>& hashes) {
  keccak_lanes_x4 states;
  // Messages of different lengths can meet here, since after pad() each state has exactly one
  // permutation to go.
  for (std::size_t way = 0; way < kHashWays; ++way) interleave(hashes[way].pad(), way, states);
  keccak_f1600_x4(states);
  std::array<digest512, kHashWays> digests;
  for (std::size_t way = 0; way < kHashWays; ++way) {
    // Only the lanes that make the digest are read.
    digests[way] =
        squeeze([&states, way](std::size_t lane) { return states[x4_index(lane, way)]; });
  }
  return digests;
}

digest512 sha3_512_of(std::span<const std::uint8_t> bytes) {
  sha3_512 sha3;
  sha3.update(bytes);
  return sha3.finish();
}

}  // namespace zavrik::idgen
