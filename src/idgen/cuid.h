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
#include <span>
#include <string>

#include "base36/base36.h"
#include "idgen/clock.h"

namespace zavrik::idgen {

// Where a batch of identifiers goes: identifier k at text + k * stride
// (room for max_cuid_chars(len) there), its size to sizes[k]. The batch has
// sizes.size() identifiers.
struct cuid_batch {
  char* text;
  std::size_t stride;
  std::span<std::uint8_t> sizes;
};

// The one entry for making identifiers: a batch of them in a row, made on
// the calling thread. Where the processor path hashes four at once (its
// row's SIMD width, crypto/dispatch.h) they are made in groups of four, each
// group on one reading of the clock; what is left of the batch, and a batch
// of one, is served from the groups the thread keeps (kept_cuids.h), so a
// batch's last ids may come from a group made before the batch's own, with
// counter values below theirs. Elsewhere each is made on its own, as that
// many calls in turn would make them.
//
// Fails (panic) for a clock before 1970 or a random source that cannot be
// read; in both cases before the counter moves for the identifier that
// failed.
void cuids_into(std::uint16_t len, const cuid_batch& batch);

// One identifier as text: a batch of one.
std::string cuid(std::uint16_t len);

// The number that tells the calling thread from others in its fingerprint.
std::uint64_t get_thread_id();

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
static_assert(kMaxCuidChars <= 0xff, "an identifier's size must fit its byte in a batch");

}  // namespace zavrik::idgen
