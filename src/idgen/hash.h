// The digest text: SHA3-512 of the concatenated parts, in base 36, cut to a
// length.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace zavrik::idgen {

std::string hash(std::span<const std::string_view> parts, std::uint16_t length);

// As hash, writing to out (room for min(length, kMaxDigestDigits)); returns
// the number of characters written.
std::size_t hash_into(std::span<const std::string_view> parts, std::uint16_t length, char* out);

}  // namespace zavrik::idgen
