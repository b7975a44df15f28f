// The digest texts as strings, for tests to compare.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "base36/base36.h"
#include "helpers/base36_text.h"
#include "idgen/hash.h"

namespace zavrik::idgen {

using base36::base36_text;

// Uses the one-way form of hash_into, so the inputs, outputs and sizes are arrays of one; the
// returned size cuts the string, as the buffer has room for kMaxDigestDigits whatever max_digits
// is.
inline std::string hash(std::span<const std::string_view> parts, std::size_t max_digits) {
  char text[base36::kMaxDigestDigits];
  return std::string(text, hash_into<1>({parts}, max_digits, {text})[0]);
}

using hash_x4_parts = std::array<crypto::message_parts, crypto::kX4Width>;

// Entry i of the result comes from parts[i]; the one max_digits applies to every lane.
inline std::array<std::string, crypto::kX4Width> hash_x4(const hash_x4_parts& parts,
                                                         std::size_t max_digits) {
  std::array<std::array<char, base36::kMaxDigestDigits>, crypto::kX4Width> texts;
  std::array<char*, crypto::kX4Width> out;
  // These pointers lead into texts, which must therefore outlive the copying below.
  for (std::size_t lane = 0; lane < crypto::kX4Width; ++lane) out[lane] = texts[lane].data();
  const std::array<std::size_t, crypto::kX4Width> sizes =
      hash_into<crypto::kX4Width>(parts, max_digits, out);
  std::array<std::string, crypto::kX4Width> result;
  // texts starts uninitialized, so only the first sizes[lane] characters of a lane may be read.
  for (std::size_t lane = 0; lane < crypto::kX4Width; ++lane)
    result[lane].assign(out[lane], sizes[lane]);
  return result;
}

}  // namespace zavrik::idgen
