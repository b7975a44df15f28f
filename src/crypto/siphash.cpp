/*
 * Hashes a message under a 16-byte key to 64 bits: the key seeds four words, each 8-byte block is
 * mixed into them, and extra rounds follow before they are folded into one.
 */
#include "crypto/siphash.h"

#include <bit>
#include <cstddef>

#include "crypto/bytes.h"

namespace zavrik::crypto {
namespace {

using std::rotl;

struct sip_state {
  std::uint64_t v0, v1, v2, v3;

  // Each line reads words that earlier lines have just changed, so the order is part of the
  // function; additions wrap modulo 2^64.
  void round() {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }

  template <int Rounds>
  void compress(std::uint64_t word) {
    v3 ^= word;
    for (int i = 0; i < Rounds; ++i) round();
    v0 ^= word;
  }
};

}  // namespace

template <int CompressionRounds, int FinalizationRounds>
std::uint64_t siphash(const siphash_key& key, std::span<const std::uint8_t> message) {
  const std::uint64_t k0 = load64_le(key.data());
  const std::uint64_t k1 = load64_le(key.data() + 8);
  // "somepseudorandomlygeneratedbytes", the paper's initialisation constants.
  sip_state s{k0 ^ 0x736f6d6570736575, k1 ^ 0x646f72616e646f6d, k0 ^ 0x6c7967656e657261,
              k1 ^ 0x7465646279746573};

  // For 19 bytes, whole is 16: two blocks here, then bytes 16 to 18 fill bits 0 to 23 of last.
  const std::size_t whole = message.size() - message.size() % 8;
  for (std::size_t at = 0; at < whole; at += 8) {
    s.compress<CompressionRounds>(load64_le(message.data() + at));
  }

  // The last block: the 0 to 7 bytes left over, little-endian, and the
  // message length modulo 256 in the top byte.
  std::uint64_t last = static_cast<std::uint64_t>(message.size()) << 56;
  for (std::size_t i = whole; i < message.size(); ++i) {
    // Widened before the shift, which reaches 48 and would overflow an int.
    last |= std::uint64_t{message[i]} << (8 * (i - whole));
  }
  s.compress<CompressionRounds>(last);

  s.v2 ^= 0xff;
  for (int i = 0; i < FinalizationRounds; ++i) s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The template's body is visible only here, so another pair of round counts needs its own
// instantiation or fails to link.
template std::uint64_t siphash<2, 4>(const siphash_key&, std::span<const std::uint8_t>);
template std::uint64_t siphash<1, 3>(const siphash_key&, std::span<const std::uint8_t>);

}  // namespace zavrik::crypto
