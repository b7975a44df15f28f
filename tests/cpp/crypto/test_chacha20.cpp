/*
 * Pins ChaCha20 to published vectors first, then uses the single-block function as the yardstick
 * for the multi-block one. The first two tests share one key and check a lone block and a
 * keystream xored over a text. The last test forces each processor path in turn and compares every
 * block of a bulk run with a single block made at the matching counter. An error common to both
 * functions would slip past that comparison, so the fixed vectors are what tie the results to the
 * standard.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string_view>
#include <vector>

#include "crypto/chacha20.h"
#include "crypto/dispatch.h"
#include "helpers/cpu_paths.h"

namespace zavrik::crypto {
namespace {

// Packs the bytes 00 to 1f into words with the lowest byte first, as ChaCha20 reads its key: word
// 0 is 0x03020100 and word 7 is 0x1f1e1d1c.
chacha_key key_00_to_1f() {
  chacha_key key;
  for (std::uint32_t i = 0; i < key.size(); ++i) {
    const std::uint32_t b = 4 * i;
    key[i] = b | (b + 1) << 8 | (b + 2) << 16 | (b + 3) << 24;
  }
  return key;
}

// RFC 8439 section 2.3.2: key 00:01:...:1f, nonce 00:00:00:09:00:00:00:4a:00:00:00:00,
// block counter 1.
TEST(Chacha20Block, MatchesRfc8439BlockVector) {
  // Nonce words are little-endian too, so the bytes 00 00 00 09 become 0x09000000.
  const chacha_nonce nonce{0x09000000, 0x4a000000, 0x00000000};
  // clang-format off
  const chacha_block expected{
    0x10, 0xf1, 0xe7, 0xe4, 0xd1, 0x3b, 0x59, 0x15, 0x50, 0x0f, 0xdd, 0x1f, 0xa3, 0x20, 0x71, 0xc4,
    0xc7, 0xd1, 0xf4, 0xc7, 0x33, 0xc0, 0x68, 0x03, 0x04, 0x22, 0xaa, 0x9a, 0xc3, 0xd4, 0x6c, 0x4e,
    0xd2, 0x82, 0x64, 0x46, 0x07, 0x9f, 0xaa, 0x09, 0x14, 0xc2, 0xd7, 0x05, 0xd9, 0x8b, 0x02, 0xa2,
    0xb5, 0x12, 0x9c, 0xd1, 0xde, 0x16, 0x4e, 0xb9, 0xcb, 0xd0, 0x83, 0xe8, 0xa2, 0x50, 0x3c, 0x4e};
  // clang-format on
  EXPECT_EQ(chacha20_block(key_00_to_1f(), 1, nonce), expected);
}

// RFC 8439 section 2.4.2: the same key, nonce 00:00:00:00:00:00:00:4a:00:00:00:00,
// initial counter 1; the ciphertext is the plaintext xor the keystream.
TEST(Chacha20Blocks, KeystreamEncryptsRfc8439SunscreenExample) {
  constexpr std::string_view plaintext =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  const std::vector<std::uint8_t> expected{
      0x6e, 0x2e, 0x35, 0x9a, 0x25, 0x68, 0xf9, 0x80, 0x41, 0xba, 0x07, 0x28, 0xdd, 0x0d, 0x69,
      0x81, 0xe9, 0x7e, 0x7a, 0xec, 0x1d, 0x43, 0x60, 0xc2, 0x0a, 0x27, 0xaf, 0xcc, 0xfd, 0x9f,
      0xae, 0x0b, 0xf9, 0x1b, 0x65, 0xc5, 0x52, 0x47, 0x33, 0xab, 0x8f, 0x59, 0x3d, 0xab, 0xcd,
      0x62, 0xb3, 0x57, 0x16, 0x39, 0xd6, 0x24, 0xe6, 0x51, 0x52, 0xab, 0x8f, 0x53, 0x0c, 0x35,
      0x9f, 0x08, 0x61, 0xd8, 0x07, 0xca, 0x0d, 0xbf, 0x50, 0x0d, 0x6a, 0x61, 0x56, 0xa3, 0x8e,
      0x08, 0x8a, 0x22, 0xb6, 0x5e, 0x52, 0xbc, 0x51, 0x4d, 0x16, 0xcc, 0xf8, 0x06, 0x81, 0x8c,
      0xe9, 0x1a, 0xb7, 0x79, 0x37, 0x36, 0x5a, 0xf9, 0x0b, 0xbf, 0x74, 0xa3, 0x5b, 0xe6, 0xb4,
      0x0b, 0x8e, 0xed, 0xf2, 0x78, 0x5e, 0x42, 0x87, 0x4d};
  ASSERT_EQ(plaintext.size(), expected.size());

  // The output's size sets how many blocks are made. The text has 114 bytes, so two blocks of 64
  // cover it and the last 14 keystream bytes go unused.
  std::vector<std::uint8_t> keystream(2 * kChachaBlockBytes);
  chacha20_blocks(key_00_to_1f(), 1, chacha_nonce{0, 0x4a000000, 0}, keystream);
  std::vector<std::uint8_t> ciphertext(plaintext.size());
  for (std::size_t i = 0; i < plaintext.size(); ++i) {
    ciphertext[i] = static_cast<std::uint8_t>(plaintext[i]) ^ keystream[i];
  }
  EXPECT_EQ(ciphertext, expected);
}

// Many blocks at once go through the lane-parallel forms (eight blocks, then
// four), a remainder through the single-block one; on every path, each size
// must give the bytes of consecutive counters, across the counter's wrap.
TEST(Chacha20Blocks, EqualsOneBlockPerCounterOnEveryPath) {
  const chacha_key key{0x01234567, 0x89abcdef, 0xdeadbeef, 0, 1, 2, 0xffffffff, 0x80000000};
  const chacha_nonce nonce{0x11111111, 0x22222222, 0x33333333};
  const std::size_t ran = on_every_cpu_path([&](cpu_path) {
    // From 0xfffffff9 seven blocks use up the counter, so block 7 runs at counter 0 and the wrap
    // falls inside the first group of eight.
    for (const std::uint32_t first : {7u, 0xfffffff9u}) {
      // 13 splits into 8 + 4 + 1 and 23 into 8 + 8 + 4 + 3, so group sizes are also tested in
      // sequence.
      for (const std::size_t blocks : {1, 4, 8, 11, 13, 16, 23}) {
        std::vector<std::uint8_t> many(blocks * kChachaBlockBytes);
        chacha20_blocks(key, first, nonce, many);
        for (std::uint32_t i = 0; i < blocks; ++i) {
          // The sum is 32-bit unsigned and wraps to 0 just as the block counter must.
          const chacha_block one = chacha20_block(key, first + i, nonce);
          ASSERT_TRUE(std::equal(one.begin(), one.end(), many.begin() + i * kChachaBlockBytes))
              << blocks << " blocks from " << first << ", block " << i;
        }
      }
    }
  });
  // Without this the test would pass even if no path had run.
  EXPECT_GE(ran, 1u);
}

}  // namespace
}  // namespace zavrik::crypto
