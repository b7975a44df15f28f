// The parts of a bulk identifier of len 24, each run on its own in a loop,
// so that what each costs can be read again after a change: by callgrind
// (instruction_counts part:<name>) and by the clock (native_bench's
// part/<name>). Each runs on the processor path in use, at its SIMD width:
// the permutation of four states side by side where the path has them, the
// clock read once per group of four as a group reads it.
//
//   permutation   Keccak-f[1600], one state's part of the call
//   hash          SHA3-512 of a 70-byte message in one block, the digest as
//                 limbs: the permutation and the absorbing and lane
//                 transposes around it (hash less permutation)
//   digest_text   base 36 of the digest, its 23 leading digits
//   entropy       the 24 random digits, the generator's refills included
//   clock         the clock read and its text, once per group
//   counter       the counter moved on and its text
//
// What a bulk identifier costs beyond their sum is the rest: the letter, the
// fingerprint, the gathering of the four texts, the batch and the offsets.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base36/base36.h"
#include "crypto/dispatch.h"
#include "crypto/keccak.h"
#include "crypto/sha3.h"
#include "idgen/clock.h"
#include "idgen/cuid_impl.h"
#include "idgen/hash.h"
#include "idgen/random.h"

namespace zavrik::bench {

inline constexpr std::array<std::string_view, 6> kIdParts{"permutation", "hash",  "digest_text",
                                                          "entropy",     "clock", "counter"};

// Keeps a value from being optimised away, as benchmark::DoNotOptimize does.
template <class T>
inline void keep(const T& value) {
  asm volatile("" : : "m"(value) : "memory");
}

// Runs `ids` identifiers' worth of one part; false for a name not in
// kIdParts.
inline bool run_id_part(std::string_view part, std::uint64_t ids) {
  const std::size_t width = crypto::current_simd_width();
  const std::uint64_t groups = (ids + width - 1) / width;
  if (part == "permutation") {
    if (width == crypto::kX4Width) {
      crypto::keccak_lanes_x4 states{};
      for (std::uint64_t g = 0; g < groups; ++g) {
        crypto::keccak_f1600_x4(states);
        keep(states);
      }
    } else {
      crypto::keccak_lanes state{};
      for (std::uint64_t g = 0; g < groups; ++g) {
        crypto::keccak_f1600(state);
        keep(state);
      }
    }
    return true;
  }
  if (part == "hash") {
    // Timestamp, entropy, counter and fingerprint texts of a len-24 id.
    const std::array<std::string_view, 4> texts{"mjx3k2ab", "0123456789abcdefghijklmn", "3f9a2k",
                                                "0123456789abcdefghijklmnopqrstuv"};
    const std::array<crypto::message_parts, crypto::kX4Width> parts{texts, texts, texts, texts};
    for (std::uint64_t g = 0; g < groups; ++g) {
      if (width == crypto::kX4Width) {
        keep(crypto::sha3_512_short_limbs_x4(parts));
      } else {
        keep(crypto::sha3_512_short_limbs(parts[0]));
      }
    }
    return true;
  }
  if (part == "digest_text") {
    std::array<base36::limbs512, crypto::kX4Width> values;
    for (std::size_t lane = 0; lane < values.size(); ++lane) {
      for (std::size_t limb = 0; limb < base36::kLimbs; ++limb) {
        values[lane][limb] = 0x9e3779b97f4a7c15u * (lane * base36::kLimbs + limb + 1);
      }
    }
    std::array<std::array<char, 24>, crypto::kX4Width> texts;
    const std::array<char*, crypto::kX4Width> out{texts[0].data(), texts[1].data(), texts[2].data(),
                                                  texts[3].data()};
    for (std::uint64_t g = 0; g < groups; ++g) {
      keep(values);
      if (width == crypto::kX4Width) {
        keep(base36::digest_limbs_to_base_36<crypto::kX4Width>(values, 23, out));
      } else {
        keep(base36::digest_limbs_to_base_36<1>({values[0]}, 23, {out[0]}));
      }
      keep(texts);
    }
    return true;
  }
  // Kept from one run to the next, so that a run of a few ids is not a
  // reseed from the OS.
  static thread_local idgen::chacha_generator random{};
  if (part == "entropy") {
    std::array<char, 24> digits;
    for (std::uint64_t i = 0; i < ids; ++i) {
      random.refresh();
      random.digits(digits.data(), digits.size());
      keep(digits);
    }
    return true;
  }
  if (part == "clock") {
    static thread_local idgen::kept_text kept{};
    std::array<char, base36::kMaxUint128Digits> text;
    for (std::uint64_t g = 0; g < groups; ++g) {
      const base36::uint128 ms = idgen::milliseconds_since_epoch(idgen::read_realtime_clock());
      keep(idgen::write_timestamp(kept, ms, text.data()));
      keep(text);
    }
    return true;
  }
  if (part == "counter") {
    random.refresh();
    static thread_local idgen::thread_cells cells;
    std::array<char, base36::kMaxUint64Digits> text;
    for (std::uint64_t i = 0; i < ids; ++i) {
      keep(idgen::write_count(cells.count_text, idgen::next_count(cells, random), text.data()));
      keep(text);
    }
    return true;
  }
  return false;
}

}  // namespace zavrik::bench
