// Instructions per identifier, as callgrind counts them: a count does not
// move with the machine's load, so two builds can be compared on a busy
// machine where timings cannot. Run by bench/instruction_counts.sh, which
// takes the difference of two sizes so that start-up cancels out.
//
//   instruction_counts bulk|single|lens5|x4|keccak|refill|part:<part> N
//   instruction_counts path 0      the processor path the others run
//
// part:<part> runs one part of a bulk identifier on its own (id_parts.h).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bulk/cuid_block.h"
#include "crypto/chacha20.h"
#include "crypto/dispatch.h"
#include "crypto/keccak.h"
#include "id_parts.h"
#include "idgen/cuid.h"
#include "idgen/random.h"

namespace {

constexpr unsigned long kWarmUp = 64;  // the thread's state made, a group kept

void print_text(const char* text, std::size_t size) {
  std::printf("%.*s\n", static_cast<int>(size), text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: instruction_counts bulk|single|lens5|x4|keccak|refill|part:<part>|path N\n",
               stderr);
    return 2;
  }
  const char* mode = argv[1];
  const unsigned long count = std::strtoul(argv[2], nullptr, 10);
  char text[256];
  if (std::strcmp(mode, "bulk") == 0) {
    // One worker's share of a bulk call: the block filled in order.
    zavrik::bulk::cuid_block block(count + kWarmUp, 24);
    block.make(0, kWarmUp);
    block.make(kWarmUp, kWarmUp + count);
    print_text(block[kWarmUp].data(), block[kWarmUp].size());
  } else if (std::strcmp(mode, "single") == 0) {
    std::uint8_t one;
    for (unsigned long i = 0; i < count + kWarmUp; ++i)
      zavrik::idgen::cuids_into(24, {text, sizeof text, {&one, 1}});
    print_text(text, one);
  } else if (std::strcmp(mode, "lens5") == 0) {
    // Five lengths in turn: more than a thread keeps groups for.
    constexpr std::uint16_t kLens[] = {24, 10, 16, 12, 20};
    std::uint8_t one;
    for (unsigned long i = 0; i < count + kWarmUp; ++i)
      zavrik::idgen::cuids_into(kLens[i % 5], {text, sizeof text, {&one, 1}});
    print_text(text, one);
  } else if (std::strcmp(mode, "x4") == 0) {
    zavrik::crypto::keccak_lanes_x4 state{};
    for (unsigned long i = 0; i < count + 1; ++i) zavrik::crypto::keccak_f1600_x4(state);
    std::printf("%zu\n", sizeof(state));
  } else if (std::strcmp(mode, "keccak") == 0) {
    zavrik::crypto::keccak_lanes state{};
    for (unsigned long i = 0; i < count + 1; ++i) zavrik::crypto::keccak_f1600(state);
    std::printf("%zu\n", sizeof(state));
  } else if (std::strcmp(mode, "refill") == 0) {
    // A generator's keystream refill, each keyed by the one before.
    std::uint8_t
        stream[zavrik::idgen::chacha_generator::kRefillBlocks * zavrik::crypto::kChachaBlockBytes];
    zavrik::crypto::chacha_key key{};
    for (unsigned long i = 0; i < count + 1; ++i) {
      zavrik::crypto::chacha20_blocks(key, 0, {}, stream);
      std::memcpy(key.data(), stream, sizeof key);
    }
    std::printf("%u\n", static_cast<unsigned>(key[0]));
  } else if (std::strncmp(mode, "part:", 5) == 0) {
    if (!zavrik::bench::run_id_part(mode + 5, count + kWarmUp)) {
      std::fprintf(stderr, "unknown part %s\n", mode + 5);
      return 2;
    }
  } else if (std::strcmp(mode, "path") == 0) {
    const auto name = zavrik::crypto::cpu_path_name(zavrik::crypto::current_cpu_path());
    std::printf("%.*s\n", static_cast<int>(name.size()), name.data());
  } else {
    std::fprintf(stderr, "unknown mode %s\n", mode);
    return 2;
  }
  return 0;
}
