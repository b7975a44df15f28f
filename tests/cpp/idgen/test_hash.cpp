// The digest text: SHA3-512 of the concatenated parts, in base 36, cut to a
// prefix of the requested length.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <array>
#include <random>
#include <string>
#include <vector>

#include "base36/base36.h"
#include "crypto/sha3.h"
#include "helpers/cpu_paths.h"
#include "helpers/hash_text.h"
#include "idgen/hash.h"

namespace zavrik::idgen {
namespace {

using base36::digest_to_base_36;
using base36::kMaxDigestDigits;
using crypto::cpu_path;
using crypto::digest512;
using crypto::kRateBytes;
using crypto::on_every_cpu_path;

// The base-36 text of SHA3-512("abc"), the digest of the FIPS 180 message abc.
constexpr std::string_view kAbcText =
    "t5hwonfuv75sid4792afmgodujwvqwiaurx0uynkgfengrsp48nx9fbdeznmjivmormkhvkuksgrwfsg92kq66ksh6f7tr"
    "lr20g";

struct hash_case {
  std::vector<std::string_view> parts;
  std::uint16_t length;
  std::string_view text;
};

std::string case_name(const testing::TestParamInfo<hash_case>& info) {
  std::string name;
  for (const std::string_view part : info.param.parts)
    name += (part.empty() ? std::string("empty") : std::string(part)) + "_";
  return name + "length_" + std::to_string(info.param.length);
}

class HashOfAbc : public testing::TestWithParam<hash_case> {};

TEST_P(HashOfAbc, IsAPrefixOfTheDigestText) {
  const hash_case& c = GetParam();
  EXPECT_EQ(hash(c.parts, c.length), c.text);
}

// How the bytes a, b, c are split among the parts does not matter.
INSTANTIATE_TEST_SUITE_P(
    Vectors, HashOfAbc,
    testing::Values(hash_case{{"a", "b", "c", ""}, 65535, kAbcText},
                    hash_case{{"a", "b", "c", ""}, 10, kAbcText.substr(0, 10)},
                    hash_case{{"abc", "", "", ""}, 65535, kAbcText},
                    hash_case{{"abc", "", "", ""}, 10, kAbcText.substr(0, 10)},
                    hash_case{{"", "ab", "", "c"}, 1, kAbcText.substr(0, 1)},
                    hash_case{{"a", "b", "c", ""}, 0, ""},
                    hash_case{{"a", "b", "c", ""}, 98, kAbcText.substr(0, 98)},
                    // The text has 99 digits, so 99 and anything longer give all of it.
                    hash_case{{"a", "b", "c", ""}, 99, kAbcText},
                    hash_case{{"a", "b", "c", ""}, 100, kAbcText},
                    hash_case{{"abc"}, 101, kAbcText}),
    case_name);

std::string openssl_digest_text(const std::string& message) {
  digest512 digest{};
  unsigned int size = 0;
  EXPECT_EQ(
      EVP_Digest(message.data(), message.size(), digest.data(), &size, EVP_sha3_512(), nullptr), 1);
  char text[kMaxDigestDigits];
  return std::string(text, digest_to_base_36(digest, kMaxDigestDigits, text));
}

// Against OpenSSL's digest of the concatenation, for every length from 0
// past the longest text: each result is a prefix of the whole text, and
// hash_into writes only min(length, 100) characters.
TEST(Hash, IsAPrefixOfTheWholeTextForEveryLength) {
  std::mt19937_64 rng(4);
  for (int round = 0; round < 100; ++round) {
    std::vector<std::string> parts(rng() % 6);
    std::string concatenation;
    for (auto& part : parts) {
      part.resize(rng() % 60);
      for (char& c : part) c = static_cast<char>(rng());
      concatenation += part;
    }
    const std::vector<std::string_view> views(parts.begin(), parts.end());
    const std::string whole = openssl_digest_text(concatenation);

    for (std::uint32_t length = 0; length <= 102; ++length) {
      const auto length16 = static_cast<std::uint16_t>(length);
      ASSERT_EQ(hash(views, length16), whole.substr(0, length)) << "length " << length;

      constexpr char kUntouched = '#';
      std::string out(std::min<std::size_t>(length, kMaxDigestDigits) + 4, kUntouched);
      const std::size_t size = hash_into<1>({views}, length16, {out.data()})[0];
      ASSERT_EQ(out.substr(0, size), whole.substr(0, length));
      ASSERT_EQ(out.find_first_not_of(kUntouched, size), std::string::npos) << "length " << length;
    }
    ASSERT_EQ(hash(views, 65535), whole);
  }
}

// Messages of every size up to two blocks, one block and the padding
// written straight into the state below the rate and absorbed through
// sha3_512 from it on: single and four at once, on every path, against
// OpenSSL.
TEST(Hash, AgreesWithOpenSslForEveryMessageSizeOnEveryPath) {
  std::string message(2 * kRateBytes + 2, '\0');
  std::mt19937_64 rng(7);
  for (char& c : message) c = static_cast<char>(rng());
  on_every_cpu_path([&message](cpu_path) {
    for (std::size_t size = 0; size + crypto::kX4Width <= message.size(); ++size) {
      // Four messages of sizes size .. size + 3, each split in three.
      std::array<std::array<std::string_view, 3>, crypto::kX4Width> views;
      hash_x4_parts lists;
      for (std::size_t simd_lane = 0; simd_lane < crypto::kX4Width; ++simd_lane) {
        const std::string_view whole = std::string_view(message).substr(0, size + simd_lane);
        const std::size_t cut = whole.size() / 3;
        views[simd_lane] = {whole.substr(0, cut), whole.substr(cut, cut), whole.substr(2 * cut)};
        lists[simd_lane] = views[simd_lane];
      }
      // And each whole as one part, the longest a part gets below the rate.
      std::array<std::string_view, crypto::kX4Width> wholes;
      hash_x4_parts whole_lists;
      for (std::size_t simd_lane = 0; simd_lane < crypto::kX4Width; ++simd_lane) {
        wholes[simd_lane] = std::string_view(message).substr(0, size + simd_lane);
        whole_lists[simd_lane] = std::span(&wholes[simd_lane], 1);
      }
      const std::array<std::string, crypto::kX4Width> texts = hash_x4(lists, 65535);
      const std::array<std::string, crypto::kX4Width> whole_texts = hash_x4(whole_lists, 65535);
      for (std::size_t simd_lane = 0; simd_lane < crypto::kX4Width; ++simd_lane) {
        const std::string expected = openssl_digest_text(message.substr(0, size + simd_lane));
        ASSERT_EQ(hash(lists[simd_lane], 65535), expected) << "size " << size + simd_lane;
        ASSERT_EQ(texts[simd_lane], expected) << "four at once, size " << size + simd_lane;
        ASSERT_EQ(hash(whole_lists[simd_lane], 65535), expected)
            << "one part, size " << size + simd_lane;
        ASSERT_EQ(whole_texts[simd_lane], expected)
            << "four at once, one part, size " << size + simd_lane;
      }
    }
  });
}

// Random part lists, mostly within one block as identifiers are, some
// longer; hash_x4 must give what hash gives for each list, at every length.
TEST(HashX4, GivesFourSingleHashesOnEveryPath) {
  on_every_cpu_path([](cpu_path) {
    std::mt19937_64 rng(72);
    for (int round = 0; round < 500; ++round) {
      std::array<std::vector<std::string>, crypto::kX4Width> parts;
      std::array<std::vector<std::string_view>, crypto::kX4Width> views;
      hash_x4_parts lists;
      const std::size_t longest_part = round % 5 == 0 ? 80 : 18;
      for (std::size_t simd_lane = 0; simd_lane < crypto::kX4Width; ++simd_lane) {
        parts[simd_lane].resize(rng() % 5);
        for (auto& part : parts[simd_lane]) {
          part.resize(rng() % longest_part);
          for (char& c : part) c = static_cast<char>(rng());
        }
        views[simd_lane].assign(parts[simd_lane].begin(), parts[simd_lane].end());
        lists[simd_lane] = views[simd_lane];
      }
      const auto length = static_cast<std::uint16_t>(round % 3 == 0 ? 65535 : rng() % 102);

      const std::array<std::string, crypto::kX4Width> texts = hash_x4(lists, length);
      for (std::size_t simd_lane = 0; simd_lane < crypto::kX4Width; ++simd_lane) {
        ASSERT_EQ(texts[simd_lane], hash(lists[simd_lane], length))
            << "round " << round << ", state " << simd_lane;
      }
    }
  });
}

}  // namespace
}  // namespace zavrik::idgen
