// The per-thread random generator.
//
// A ChaCha20 keystream keyed from the operating system (getrandom(2)). Every
// draw is exactly uniform over its range. The OS is only ever asked at
// refresh(), which the identifier generator calls once at the start of each
// identifier, so a random source that fails does so before anything else of
// that identifier has happened.
//
// After fork() the child holds a byte-for-byte copy of the parent's thread
// state, buffered keystream included. refresh() notices the fork and rekeys
// from the OS, so a child never hands out bytes that its parent generated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "idgen/chacha20.h"

namespace zavrik::idgen {

// Fills out from the OS random source. Fails (panic) with a message naming
// the OS error when the source cannot be read.
void fill_from_os(std::span<std::uint8_t> out);

// Where the keys come from; tests replace it to make the source fail.
using os_random_source = void (*)(std::span<std::uint8_t> out);
void set_os_random_source(os_random_source source);  // nullptr restores fill_from_os

class chacha_generator {
 public:
  // Seeds on first use, rekeys from the OS after a fork and after every
  // kReseedInterval bytes handed out. May fail only here.
  void refresh();

  std::uint64_t next_u64();  // eight keystream bytes, least significant first

  // A uniform draw from [0, Bound). Small bounds draw single bytes with
  // rejection; larger ones draw 64-bit words with rejection.
  template <std::uint64_t Bound>
  std::uint64_t uniform();

  static constexpr std::size_t kReseedInterval = std::size_t{1} << 20;

 private:
  std::uint8_t next_byte();
  void refill();
  void rekey_from_os();
  // ... state: key, block counter, buffer, position, bytes since reseed,
  // fork generation seen, seeded flag. Trivially constructible so that a
  // thread_local instance needs no construction guard.
};

// The calling thread's generator; lives as long as the thread.
chacha_generator& thread_generator();

}  // namespace zavrik::idgen
