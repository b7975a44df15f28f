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

// The text has no terminator to rely on: its length is what hash_into returns, and the buffer is
// filled before the string's constructor reads it.
inline std::string hash(std::span<const std::string_view> parts, std::size_t max_digits) {
  char text[base36::kMaxDigestDigits];
  return std::string(text, hash_into(parts, max_digits, text));
}

inline std::array<std::string, crypto::kHashWays> hash_x4(const hash_x4_parts& parts,
                                                          std::size_t max_digits) {
  // The digits land in these buffers through the pointers in out, so texts must outlive the
  // copying below.
  std::array<std::array<char, base36::kMaxDigestDigits>, crypto::kHashWays> texts;
  std::array<char*, crypto::kHashWays> out;
  for (std::size_t way = 0; way < crypto::kHashWays; ++way) out[way] = texts[way].data();
  const std::array<std::size_t, crypto::kHashWays> sizes = hash_x4_into(parts, max_digits, out);
  std::array<std::string, crypto::kHashWays> result;
  // Each way has its own size, as digests can differ in how many digits they take.
  for (std::size_t way = 0; way < crypto::kHashWays; ++way)
    result[way].assign(out[way], sizes[way]);
  return result;
}

}  // namespace zavrik::idgen
