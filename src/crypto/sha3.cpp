#include "crypto/sha3.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstring>

#include "crypto/bytes.h"
#include "crypto/keccak.h"

namespace zavrik::crypto {
namespace {

digest512 digest_of(const keccak_lanes& state) {
  digest512 digest;
  for (std::size_t lane = 0; lane < kDigestLanes; ++lane)
    store64_le(state[lane], digest.data() + 8 * lane);
  return digest;
}

// The one padded block of a message shorter than the rate, as the state's
// rate lanes (the rest of the state is zero).
using block_lanes = std::array<std::uint64_t, kRateLanes>;

// The one padded block of a short message into rate lanes that are all
// zero. The bytes go straight into the lanes' own storage: on a
// little-endian processor that is already each lane's value, with no second
// copy.
[[gnu::always_inline]] inline void write_one_block(message_parts parts,
                                                   std::span<std::uint64_t, kRateLanes> lanes) {
  assert(message_size(parts) < kRateBytes);
  static_assert(sizeof(block_lanes) == kRateBytes);
  auto* const bytes = reinterpret_cast<std::uint8_t*>(lanes.data());
  std::size_t at = 0;
  for (const std::string_view part : parts) {
    copy_short(bytes + at, part.data(), part.size());
    at += part.size();
  }
  pad_last_block(bytes, at);
  if constexpr (std::endian::native != std::endian::little) {
    for (std::uint64_t& lane : lanes) {
      std::uint8_t lane_bytes[8];
      std::memcpy(lane_bytes, &lane, 8);
      lane = load64_le(lane_bytes);
    }
  }
}

// Four states, each its first `count` lanes from in[s] and zeros after,
// permuted at once; the lanes that make each digest go to out[s].
void permute_four(const std::array<const std::uint64_t*, kX4Width>& in, std::size_t count,
                  const std::array<std::uint64_t*, kX4Width>& out) {
  keccak_lanes_x4 states;
  keccak_x4_set_lanes(states, in, count);
  keccak_f1600_x4(states);
  keccak_x4_extract_lanes(states, out, kDigestLanes);
}

}  // namespace

void sha3_512::absorb_block() {
  for (std::size_t lane = 0; lane < kRateLanes; ++lane) {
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
  std::memset(block_.data() + position_, 0, kRateBytes - position_);
  pad_last_block(block_.data(), position_);
  absorb_block();
  return state_;
}

digest512 sha3_512::finish() {
  pad();
  keccak_f1600(state_);
  return digest_of(state_);
}

std::array<digest512, kX4Width> sha3_512::finish_x4(std::array<sha3_512, kX4Width>& hashes) {
  std::array<const std::uint64_t*, kX4Width> padded;
  std::array<keccak_lanes, kX4Width> lanes;
  std::array<std::uint64_t*, kX4Width> out;
  for (std::size_t simd_lane = 0; simd_lane < kX4Width; ++simd_lane) {
    padded[simd_lane] = hashes[simd_lane].pad().data();
    out[simd_lane] = lanes[simd_lane].data();
  }
  permute_four(padded, kKeccakLanes, out);
  std::array<digest512, kX4Width> digests;
  for (std::size_t simd_lane = 0; simd_lane < kX4Width; ++simd_lane)
    digests[simd_lane] = digest_of(lanes[simd_lane]);
  return digests;
}

digest512 sha3_512_of(std::span<const std::uint8_t> bytes) {
  sha3_512 sha3;
  sha3.update(bytes);
  return sha3.finish();
}

digest_limbs sha3_512_short_limbs(message_parts parts) {
  keccak_lanes state{};
  write_one_block(parts, std::span(state).first<kRateLanes>());
  keccak_f1600(state);
  digest_limbs digest;
  for (std::size_t lane = 0; lane < kDigestLanes; ++lane) {
    digest[kDigestLanes - 1 - lane] = __builtin_bswap64(state[lane]);
  }
  return digest;
}

std::array<digest_limbs, kX4Width> sha3_512_short_limbs_x4(
    const std::array<message_parts, kX4Width>& parts) {
  // Each block zeroed on its own, with a few fixed-size stores: zeroing all
  // four as one array becomes a rep stos, which is slow to start.
  std::array<block_lanes, kX4Width> blocks;
  x4_blocks in;
  for (std::size_t simd_lane = 0; simd_lane < kX4Width; ++simd_lane) {
    std::memset(blocks[simd_lane].data(), 0, kRateBytes);
    write_one_block(parts[simd_lane], blocks[simd_lane]);
    in[simd_lane] = blocks[simd_lane].data();
  }
  std::array<digest_limbs, kX4Width> digests;
  x4_outs out;
  for (std::size_t simd_lane = 0; simd_lane < kX4Width; ++simd_lane)
    out[simd_lane] = digests[simd_lane].data();
  keccak_f1600_x4_one_block(in, out);
  return digests;
}

}  // namespace zavrik::crypto
