// SHA3-512: published digests, the edges of the 72-byte block, and agreement
// with OpenSSL on random input split at random places.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "crypto/sha3.h"
#include "helpers/cpu_paths.h"

namespace zavrik::crypto {
namespace {

std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string hex(const digest512& digest) {
  std::string text;
  for (const std::uint8_t byte : digest) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02x", byte);
    text += pair;
  }
  return text;
}

digest512 openssl_sha3_512(std::span<const std::uint8_t> bytes) {
  digest512 digest{};
  unsigned int size = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha3_512(), nullptr),
            1);
  EXPECT_EQ(size, kDigestBytes);
  return digest;
}

std::vector<std::uint8_t> random_bytes(std::mt19937_64& rng, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(rng());
  return bytes;
}

struct known_answer {
  const char* name;
  const char* source;
  std::string message;
  const char* digest;
};

class Sha3KnownAnswer : public testing::TestWithParam<known_answer> {};

TEST_P(Sha3KnownAnswer, MatchesThePublishedDigest) {
  EXPECT_EQ(hex(sha3_512_of(bytes_of(GetParam().message))), GetParam().digest) << GetParam().source;
}

// The empty and the 1600-bit messages are NIST's SHA3-512 examples with
// intermediate values (csrc.nist.gov, "SHA3-512_Msg0" and "SHA3-512_1600").
// The other three are the FIPS 180 example messages ("abc", the 448-bit and
// the 896-bit strings); their SHA3-512 digests are those published in DI
// Management's test vectors for SHA-1, SHA-2 and SHA-3. The 896-bit message
// takes two blocks, the 1600-bit one three.
INSTANTIATE_TEST_SUITE_P(
    Fips202, Sha3KnownAnswer,
    testing::Values(
        known_answer{"empty", "NIST SHA3-512 example, empty message", "",
                     "a69f73cca23a9ac5c8b567dc185a756e97c982164fe25859e0d1dcc1475c80a6"
                     "15b2123af1f5f94c11e3e9402c3ac558f500199d95b6d3e301758586281dcd26"},
        known_answer{"abc", "FIPS 180 message abc", "abc",
                     "b751850b1a57168a5693cd924b6b096e08f621827444f70d884f5d0240d2712e"
                     "10e116e9192af3c91a7ec57647e3934057340b4cf408d5a56592f8274eec53f0"},
        known_answer{"bits448", "FIPS 180 448-bit message",
                     "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                     "04a371e84ecfb5b8b77cb48610fca8182dd457ce6f326a0fd3d7ec2f1e91636d"
                     "ee691fbe0c985302ba1b0d8dc78c086346b533b49c030d99a27daf1139d6e75e"},
        known_answer{"bits896", "FIPS 180 896-bit message",
                     "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmno"
                     "ijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
                     "afebb2ef542e6579c50cad06d2e578f9f8dd6881d7dc824d26360feebf18a4fa"
                     "73e3261122948efcfd492e74e82e2189ed0fb440d187f382270cb455f21dd185"},
        known_answer{"bits1600", "NIST SHA3-512 example, 1600 bits of 0xa3",
                     std::string(200, '\xa3'),
                     "e76dfad22084a8b1467fcf2ffa58361bec7628edf5f3fdc0e4805dc48caeeca8"
                     "1b7c13c30adf52a3659584739a2df46be589c51ca1a4a8416df6545a1ce8ba00"}),
    [](const testing::TestParamInfo<known_answer>& info) { return std::string(info.param.name); });

// Lengths either side of one and two blocks: where the padding shares the
// last byte of the block (71), fills a block of its own (72), or starts one.
class Sha3AtTheRate : public testing::TestWithParam<std::size_t> {};

TEST_P(Sha3AtTheRate, AgreesWithOpenSslHoweverTheInputIsSplit) {
  std::mt19937_64 rng(GetParam());
  const std::vector<std::uint8_t> message = random_bytes(rng, GetParam());
  const std::span<const std::uint8_t> all(message);
  const digest512 expected = openssl_sha3_512(all);

  EXPECT_EQ(hex(sha3_512_of(all)), hex(expected));

  for (std::size_t cut = 0; cut <= message.size(); ++cut) {
    sha3_512 sha3;
    sha3.update(all.first(cut));
    sha3.update(all.subspan(cut));
    ASSERT_EQ(hex(sha3.finish()), hex(expected)) << "split at " << cut;
  }

  sha3_512 byte_by_byte;
  for (std::size_t i = 0; i < message.size(); ++i) byte_by_byte.update(all.subspan(i, 1));
  EXPECT_EQ(hex(byte_by_byte.finish()), hex(expected));
}

INSTANTIATE_TEST_SUITE_P(BlockEdges, Sha3AtTheRate,
                         testing::Values(0, 1, 7, 8, 71, 72, 73, 143, 144, 145));

TEST(Sha3, AgreesWithOpenSslOnRandomInputInRandomPieces) {
  on_every_cpu_path([](cpu_path) {
    std::mt19937_64 rng(20261218);
    for (int round = 0; round < 2000; ++round) {
      const std::vector<std::uint8_t> message = random_bytes(rng, rng() % 700);
      const std::span<const std::uint8_t> all(message);

      sha3_512 sha3;
      std::size_t fed = 0;
      while (fed < message.size()) {
        const std::size_t piece = std::min<std::size_t>(rng() % 100, message.size() - fed);
        sha3.update(all.subspan(fed, piece));
        fed += piece;
      }
      ASSERT_EQ(hex(sha3.finish()), hex(openssl_sha3_512(all))) << "length " << message.size();
    }
  });
}

// Four hashes finished at once are four single hashes, on every path, for
// messages within one block (as an identifier's are) and longer ones, each
// way with a message of its own length.
TEST(Sha3, FourFinishedAtOnceAgreeWithOpenSslWayByWay) {
  on_every_cpu_path([](cpu_path) {
    std::mt19937_64 rng(4);
    for (int round = 0; round < 300; ++round) {
      std::array<std::vector<std::uint8_t>, kX4Width> messages;
      std::array<sha3_512, kX4Width> hashes;
      for (std::size_t simd_lane = 0; simd_lane < kX4Width; ++simd_lane) {
        messages[simd_lane] = random_bytes(rng, rng() % (round % 4 == 0 ? 300 : kRateBytes));
        hashes[simd_lane].update(messages[simd_lane]);
      }
      const std::array<digest512, kX4Width> digests = sha3_512::finish_x4(hashes);
      for (std::size_t simd_lane = 0; simd_lane < kX4Width; ++simd_lane) {
        ASSERT_EQ(hex(digests[simd_lane]), hex(openssl_sha3_512(messages[simd_lane])))
            << "round " << round << ", state " << simd_lane;
      }
    }
  });
}

TEST(Sha3, TakesTextAsItsBytes) {
  sha3_512 sha3;
  sha3.update(std::string_view("ab"));
  sha3.update(std::string_view());
  sha3.update(std::string_view("c"));
  EXPECT_EQ(hex(sha3.finish()), hex(sha3_512_of(bytes_of("abc"))));
}

}  // namespace
}  // namespace zavrik::crypto
