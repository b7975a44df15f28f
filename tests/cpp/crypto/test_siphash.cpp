/*
 * Checks siphash_2_4 against a table of published values and siphash_1_3 against OpenSSL's MAC.
 * Both sides get the same inputs: a key and a message of counting bytes, built by two small
 * helpers, so a message's length alone picks the table entry it must match. The OpenSSL helper
 * takes the round counts as arguments, which lets the last test run it at 2-4 against the table
 * before its answers at 1-3 are relied on.
 */
#include <gtest/gtest.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <numeric>
#include <vector>

#include "crypto/siphash.h"

namespace zavrik::crypto {
namespace {

// The SipHash-2-4 reference vectors (64-bit output) published with the
// paper's reference implementation: key 00 01 ... 0f, message 00 01 ... of
// length 0 to 63; entry n is the hash of the first n bytes, as a number.
constexpr std::array<std::uint64_t, 64> kSiphash24Vectors = {
    0x726fdb47dd0e0e31, 0x74f839c593dc67fd, 0x0d6c8009d9a94f5a, 0x85676696d7fb7e2d,
    0xcf2794e0277187b7, 0x18765564cd99a68d, 0xcbc9466e58fee3ce, 0xab0200f58b01d137,
    0x93f5f5799a932462, 0x9e0082df0ba9e4b0, 0x7a5dbbc594ddb9f3, 0xf4b32f46226bada7,
    0x751e8fbc860ee5fb, 0x14ea5627c0843d90, 0xf723ca908e7af2ee, 0xa129ca6149be45e5,
    0x3f2acc7f57c29bdb, 0x699ae9f52cbe4794, 0x4bc1b3f0968dd39c, 0xbb6dc91da77961bd,
    0xbed65cf21aa2ee98, 0xd0f2cbb02e3b67c7, 0x93536795e3a33e88, 0xa80c038ccd5ccec8,
    0xb8ad50c6f649af94, 0xbce192de8a85b8ea, 0x17d835b85bbb15f3, 0x2f2e6163076bcfad,
    0xde4daaaca71dc9a5, 0xa6a2506687956571, 0xad87a3535c49ef28, 0x32d892fad841c342,
    0x7127512f72f27cce, 0xa7f32346f95978e3, 0x12e0b01abb051238, 0x15e034d40fa197ae,
    0x314dffbe0815a3b4, 0x027990f029623981, 0xcadcd4e59ef40c4d, 0x9abfd8766a33735c,
    0x0e3ea96b5304a7d0, 0xad0c42d6fc585992, 0x187306c89bc215a9, 0xd4a60abcf3792b95,
    0xf935451de4f21df2, 0xa9538f0419755787, 0xdb9acddff56ca510, 0xd06c98cd5c0975eb,
    0xe612a3cb9ecba951, 0xc766e62cfcadaf96, 0xee64435a9752fe72, 0xa192d576b245165a,
    0x0a8787bf8ecb74b2, 0x81b3e73d20b49b6f, 0x7fa8220ba3b2ecea, 0x245731c13ca42499,
    0xb78dbfaf3a8d83bd, 0xea1ad565322a1a0b, 0x60e61c23a3795013, 0x6606d7e446282b93,
    0x6ca4ecb15c5f91e1, 0x9f626da15c9625f3, 0xe51b38608ef25f57, 0x958a324ceb064572,
};

siphash_key key_00_to_0f() {
  siphash_key key;
  std::iota(key.begin(), key.end(), std::uint8_t{0});
  return key;
}

// The bytes wrap to 00 after ff, as std::uint8_t counts modulo 256: a length of 257 ends in ff 00.
// Length 0 gives an empty message.
std::vector<std::uint8_t> bytes_00_upwards(std::size_t length) {
  std::vector<std::uint8_t> message(length);
  std::iota(message.begin(), message.end(), std::uint8_t{0});
  return message;
}

class SiphashReferenceVector : public testing::TestWithParam<std::size_t> {};

TEST_P(SiphashReferenceVector, Siphash24MatchesPublishedValue) {
  const std::size_t length = GetParam();
  EXPECT_EQ(siphash_2_4(key_00_to_0f(), bytes_00_upwards(length)), kSiphash24Vectors[length]);
}

// Range leaves out its end, so the lengths run from 0 to 63 and the index stays inside the table.
INSTANTIATE_TEST_SUITE_P(AllLengths, SiphashReferenceVector,
                         testing::Range<std::size_t>(0, kSiphash24Vectors.size()));

// No vectors are published for SipHash-1-3, so OpenSSL's SipHash, told the
// round counts, is the reference. Lengths cover every tail size and the
// length byte's wrap past 255.
std::uint64_t openssl_siphash(unsigned c_rounds, unsigned d_rounds, const siphash_key& key,
                              const std::vector<std::uint8_t>& message) {
  EVP_MAC* mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  EVP_MAC_CTX* context = EVP_MAC_CTX_new(mac);
  // Asks for the 64-bit output, since SipHash also has a 128-bit one. The parameters hold the
  // addresses of size and of the round counts, so these must live until EVP_MAC_init has read
  // them.
  std::size_t size = 8;
  const OSSL_PARAM params[] = {
      OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds),
      OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds),
      OSSL_PARAM_construct_end(),
  };
  std::array<unsigned char, 8> out{};
  std::size_t written = 0;
  // The chain stops at the first step that fails, so no later step runs on a context that was not
  // set up.
  const bool ok = mac != nullptr && context != nullptr &&
                  EVP_MAC_init(context, key.data(), key.size(), params) == 1 &&
                  EVP_MAC_update(context, message.data(), message.size()) == 1 &&
                  EVP_MAC_final(context, out.data(), &written, out.size()) == 1 && written == 8;
  EVP_MAC_CTX_free(context);
  EVP_MAC_free(mac);
  EXPECT_TRUE(ok) << "OpenSSL's SipHash could not be run";
  std::uint64_t value = 0;
  // The tag comes out low byte first, so the loop starts at the last byte: 31 0e 0e dd 47 db 6f 72
  // becomes 0x726fdb47dd0e0e31, the table's first entry.
  for (int i = 7; i >= 0; --i) value = value << 8 | out[i];
  return value;
}

TEST(Siphash13, MatchesOpenSslWithOneAndThreeRounds) {
  siphash_key other_key;
  for (std::size_t i = 0; i < other_key.size(); ++i) {
    // Gives f0, e9, e2 and so on down to 87 for 16 bytes. Each has its top bit set, which no byte
    // of the counting key has, so a key byte widened with its sign would show.
    other_key[i] = static_cast<std::uint8_t>(0xf0 - 7 * i);
  }
  std::vector<std::size_t> lengths(17);
  std::iota(lengths.begin(), lengths.end(), std::size_t{0});
  // At 255, 256 and 257 the length's low byte is ff, 00 and 01.
  lengths.insert(lengths.end(), {63, 64, 255, 256, 257, 1000});
  for (const siphash_key& key : {key_00_to_0f(), other_key}) {
    for (const std::size_t length : lengths) {
      const std::vector<std::uint8_t> message = bytes_00_upwards(length);
      EXPECT_EQ(siphash_1_3(key, message), openssl_siphash(1, 3, key, message))
          << "length " << length << ", key starting " << int{key[0]};
    }
  }
}

// The same reference agrees with the published table, so a disagreement on
// 1-3 above is ours and not the reference's.
TEST(Siphash13, ReferenceReproducesPublishedSiphash24) {
  // An empty message, a tail of 7 bytes, one whole word, a word and a tail, and the longest length
  // the table holds.
  for (const std::size_t length : {0, 7, 8, 15, 63}) {
    EXPECT_EQ(openssl_siphash(2, 4, key_00_to_0f(), bytes_00_upwards(length)),
              kSiphash24Vectors[length]);
  }
}

}  // namespace
}  // namespace zavrik::crypto
