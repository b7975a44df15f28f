// The digest texts as strings, for tests to compare.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>

#include "idgen/base36.h"
#include "idgen/hash.h"

namespace zavrik::idgen {

inline std::string hash(std::span<const std::string_view> parts, std::size_t max_digits) {
  char text[kMaxDigestDigits];
  return std::string(text, hash_into(parts, max_digits, text));
}

inline std::array<std::string, kHashWays> hash_x4(const hash_x4_parts& parts,
                                                  std::size_t max_digits) {
  std::array<std::array<char, kMaxDigestDigits>, kHashWays> texts;
  std::array<char*, kHashWays> out;
  for (std::size_t way = 0; way < kHashWays; ++way) out[way] = texts[way].data();
  const std::array<std::size_t, kHashWays> sizes = hash_x4_into(parts, max_digits, out);
  std::array<std::string, kHashWays> result;
  for (std::size_t way = 0; way < kHashWays; ++way) result[way].assign(out[way], sizes[way]);
  return result;
}

}  // namespace zavrik::idgen
