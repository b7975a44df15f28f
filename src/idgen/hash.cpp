#include "idgen/hash.h"

#include <algorithm>

#include "idgen/base36.h"
#include "idgen/sha3.h"

namespace zavrik::idgen {

std::size_t hash_into(std::span<const std::string_view> parts, std::uint16_t length, char* out) {
  // The parts go in back to back, with no lengths or separators: only the
  // concatenation counts, however it is split.
  sha3_512 sha3;
  for (const std::string_view part : parts) sha3.update(part);
  return digest_to_base_36(sha3.finish(), std::min<std::size_t>(length, kMaxDigestDigits), out);
}

std::string hash(std::span<const std::string_view> parts, std::uint16_t length) {
  char text[kMaxDigestDigits];
  return std::string(text, hash_into(parts, length, text));
}

}  // namespace zavrik::idgen
