// The per-thread random generator.
//
// A ChaCha20 keystream keyed from the operating system (getrandom(2)). Every
// draw is exactly uniform over its range. The OS is only ever asked at
// refresh(), which the identifier generator calls once at the start of each
// identifier, so a random source that fails does so before anything else of
// that identifier has happened.
//
// After fork() the child holds a byte-for-byte copy of the parent's thread
// state, buffered keystream included. refresh() notices the new process
// (support/process_epoch.h) and rekeys from the OS, so a child never hands
// out bytes that its parent generated. The generator has no fork handler of
// its own: the epoch's handler moves the epoch on in every child of fork(),
// and a child of a raw fork system call, which runs no handler, is found by
// the epoch's own checks.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "base36/base36.h"
#include "base36/uint128.h"
#include "crypto/bytes.h"
#include "crypto/chacha20.h"
#include "support/process_epoch.h"

namespace zavrik::idgen {

// A uniform draw from [0, Bound) out of uniform 64-bit words, next_word()
// giving each: Lemire's multiply-shift, the top 64 bits of a word times
// Bound. A product whose low 64 bits fall below 2^64 mod Bound is drawn
// again; without that, some results would have one word more behind them
// than others. The cheap first comparison spares the division almost always.
template <std::uint64_t Bound, class NextWord>
std::uint64_t uniform_of_words(NextWord&& next_word) {
  base36::uint128 product = base36::uint128{next_word()} * Bound;
  if (static_cast<std::uint64_t>(product) < Bound) {
    constexpr std::uint64_t kThreshold = (0 - Bound) % Bound;
    while (static_cast<std::uint64_t>(product) < kThreshold) {
      product = base36::uint128{next_word()} * Bound;
    }
  }
  return static_cast<std::uint64_t>(product >> 64);
}

// Fills out from the OS random source: getrandom(2), or /dev/urandom where
// getrandom is missing (ENOSYS, a kernel before 3.17) or forbidden (EPERM,
// as some container seccomp profiles answer), as CPython's os.urandom falls
// back. Fails (panic) with a message naming the OS error when the source
// cannot be read.
void fill_from_os(std::span<std::uint8_t> out);

// Where the keys come from; tests replace it to make the source fail.
using os_random_source = void (*)(std::span<std::uint8_t> out);
void set_os_random_source(os_random_source source);  // nullptr restores fill_from_os

// The state is plain data that starts out all zero, meaning "not seeded", so
// that a thread_local instance needs neither a constructor nor a guard. A
// generator of automatic storage must be value-initialised
// (`chacha_generator random{};`).
//
// Fast key erasure: every refill of the buffer runs ChaCha20 under the
// current key and takes the first 32 bytes of that keystream as the next key;
// those bytes are never handed out, and every byte is wiped from the buffer
// as it is handed out. Whoever reads the state later learns nothing of what
// the generator gave before.
class chacha_generator {
 public:
  // Seeds on first use, rekeys from the OS after a fork and after every
  // kReseedInterval bytes handed out. May fail only here. Every draw must come
  // after a successful refresh(), which test builds assert.
  void refresh();

  std::uint64_t next_u64();  // eight keystream bytes, least significant first

  // A uniform draw from [0, Bound). Small bounds draw single bytes with
  // rejection; larger ones draw 64-bit words with rejection
  // (uniform_of_words).
  template <std::uint64_t Bound>
  std::uint64_t uniform();

  // Writes count base-36 digit characters ("0"-"9", "a"-"z"), independent and
  // each uniform. Twelve digits come from one 64-bit word: a word at or above
  // 3 * 36^12 is drawn again, and the rest, reduced modulo 36^12, give their
  // twelve digits, zeros in front included, most significant first. The last
  // word of a call that is not a multiple of twelve gives only its last
  // count % 12 digits.
  void digits(char* out, std::size_t count);

  static constexpr std::size_t kReseedInterval = std::size_t{1} << 20;
  // Keystream blocks made at a time. The first kChachaKeyBytes of each
  // refill are the next key; the rest is handed out in order.
  static constexpr std::size_t kRefillBlocks = 16;

 private:
  static constexpr std::size_t kBufferBytes = kRefillBlocks * crypto::kChachaBlockBytes;
  // What one refill hands out: the buffer less the next key at its front.
  static constexpr std::size_t kServedBytes = kBufferBytes - crypto::kChachaKeyBytes;

  std::uint8_t next_byte();
  std::uint64_t next_u64_across_refill();
  void refill();
  bool worn() const { return served_since_os_ - unread_ >= kReseedInterval; }
  void refresh_slowly();
  void rekey_from_os();

  crypto::chacha_key key_;
  std::array<std::uint8_t, kBufferBytes> buffer_;
  std::size_t unread_;             // bytes not yet handed out, at the end of buffer_
  std::uint64_t served_since_os_;  // bytes put up for handing out since the OS key
  std::uint64_t process_epoch_;    // the process epoch when keyed from the OS
  bool seeded_;
};

// Inline: keyed in this process and not worn is the common case, with
// nothing to call.
inline void chacha_generator::refresh() {
  // A generator never keyed holds epoch 0, which is no process's.
  if (!worn() && support::surely_in_process(process_epoch_)) [[likely]]
    return;
  refresh_slowly();
}

inline std::uint8_t chacha_generator::next_byte() {
  if (unread_ == 0) refill();
  const std::size_t at = kBufferBytes - unread_;
  --unread_;
  const std::uint8_t byte = buffer_[at];
  buffer_[at] = 0;
  return byte;
}

// Inline, so that the digits and the draws of a counter start take their
// words with no call.
inline std::uint64_t chacha_generator::next_u64() {
  if (unread_ < 8) [[unlikely]]
    return next_u64_across_refill();
  std::uint8_t* at = buffer_.data() + (kBufferBytes - unread_);
  const std::uint64_t value = crypto::load64_le(at);
  std::memset(at, 0, 8);
  unread_ -= 8;
  return value;
}

template <std::uint64_t Bound>
std::uint64_t chacha_generator::uniform() {
  static_assert(Bound > 0, "a draw needs a non-empty range");
  if constexpr (Bound <= 256) {
    // A byte at or above the largest multiple of Bound that fits in 256 would
    // favour the low residues, so it is drawn again: for the 36 digits that is
    // 4 bytes in 256.
    constexpr unsigned kAccepted = Bound * (256 / Bound);
    for (;;) {
      const unsigned byte = next_byte();
      if (byte < kAccepted) return byte % Bound;
    }
  } else {
    return uniform_of_words<Bound>([this] { return next_u64(); });
  }
}

// The calling thread's generator; lives as long as the thread. It is kept
// with the rest of the thread's identifier state (cuid.cpp).
chacha_generator& thread_generator();

// 36^12 is the largest power of 36 below 2^64. Three times it is the largest
// multiple below 2^64, so a word below that, modulo 36^12, is uniform over
// [0, 36^12), and the twelve base-36 digits of a uniform value of that range
// are independent and uniform. A word is drawn again about 23% of the time,
// and twelve digits still cost fewer keystream bytes than twelve single-byte
// draws.
//
// Inline, with the words' draws: a call of its own cost a stack frame per
// identifier.
inline void chacha_generator::digits(char* out, std::size_t count) {
  constexpr std::size_t kDigitsPerWord = base36::kChunkDigits;
  constexpr std::uint64_t kDigitChunk = base36::kChunk;
  constexpr std::uint64_t kDigitWordBound = 3 * kDigitChunk;
  static_assert(kDigitWordBound > ~std::uint64_t{0} - kDigitChunk);
  while (count > 0) {
    const std::uint64_t word = next_u64();
    if (word >= kDigitWordBound) continue;
    const std::size_t taken = std::min(count, kDigitsPerWord);
    if (taken == kDigitsPerWord) {
      base36::write_digits(word % kDigitChunk, kDigitsPerWord, out);
    } else {
      // The last `taken` of the word's twelve digits.
      char chunk[kDigitsPerWord];
      base36::write_digits(word % kDigitChunk, kDigitsPerWord, chunk);
      std::memcpy(out, chunk + kDigitsPerWord - taken, taken);
    }
    out += taken;
    count -= taken;
  }
}

}  // namespace zavrik::idgen
