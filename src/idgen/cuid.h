// One identifier, made on the calling thread:
//
//     letter + hash([timestamp, entropy, counter, fingerprint], len - 1)
//
// from the clock, len fresh random digits, the thread's counter and the
// thread's fingerprint. Each step acts on the calling thread's own state
// only, so any number of threads may make identifiers at once without a lock.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "base36/base36.h"
#include "crypto/dispatch.h"
#include "crypto/keccak.h"
#include "idgen/clock.h"

namespace zavrik::idgen {

// Fails (panic) for a clock before 1970 or a random source that cannot be
// read; in both cases before the counter moves.
std::string cuid(std::uint16_t len);

// As cuid, writing the text to out (room for kMaxCuidChars) and returning its
// length, for callers that keep many identifiers side by side.
std::size_t cuid_into(std::uint16_t len, char* out);

// Four identifiers in a row, as four calls of cuid_into would make them, but
// digested side by side (much cheaper where the CPU has AVX2) and on one
// reading of the clock. Returns the length of each.
std::array<std::size_t, crypto::kHashWays> cuid_x4_into(
    std::uint16_t len, const std::array<char*, crypto::kHashWays>& out);

// The number that tells the calling thread from others in its fingerprint.
std::uint64_t get_thread_id();

// Identifiers are made four at a time (cuid_x4_into) where the processor path
// hashes four at once, which its row says (crypto/dispatch.h).
using crypto::current_hash_ways;
using crypto::kHashWays;

// The length rule. An identifier of a given len is its letter and at most
// len - 1 digest digits, counted in 16 bits so that len 0 keeps the whole
// digest; a digest has no more than kMaxDigestDigits.
constexpr std::size_t cuid_digest_digits(std::uint16_t len) {
  const std::uint16_t digits = static_cast<std::uint16_t>(len - 1);
  return digits < base36::kMaxDigestDigits ? digits : base36::kMaxDigestDigits;
}

// The longest identifier that a given len can give.
constexpr std::size_t max_cuid_chars(std::uint16_t len) { return 1 + cuid_digest_digits(len); }

// The longest identifier of any len.
inline constexpr std::size_t kMaxCuidChars = max_cuid_chars(0);

}  // namespace zavrik::idgen
