#include "crypto/dispatch.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <string_view>

#include "crypto/bytes.h"
#include "crypto/chacha20.h"
#include "crypto/keccak.h"
#include "crypto/sha3.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace zavrik::crypto {
namespace {

// What the processor and the operating system allow, as bits.
enum feature : std::uint32_t {
  kBmi1 = 1u << 0,
  kBmi2 = 1u << 1,
  kAvx2 = 1u << 2,
  kAvx512f = 1u << 3,
  kAvx512vl = 1u << 4,
  kYmmState = 1u << 5,  // the OS saves the 256-bit registers
  kZmmState = 1u << 6,  // ... and the 512-bit ones and the mask registers
};

std::uint32_t read_features() {
  std::uint32_t features = 0;
#if defined(__x86_64__)
  unsigned a = 0, b = 0, c = 0, d = 0;
  if (__get_cpuid(1, &a, &b, &c, &d) == 0) return 0;
  const bool osxsave = (c & (1u << 27)) != 0;
  const bool avx = (c & (1u << 28)) != 0;
  std::uint64_t xcr0 = 0;
  if (osxsave) {
    unsigned low = 0, high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    xcr0 = (std::uint64_t{high} << 32) | low;
  }
  // XCR0 bits 1 and 2: SSE and AVX state; 5 to 7: opmask and the two
  // halves of the 512-bit state.
  if (avx && (xcr0 & 0x6) == 0x6) features |= kYmmState;
  if ((features & kYmmState) != 0 && (xcr0 & 0xe0) == 0xe0) features |= kZmmState;
  if (__get_cpuid_count(7, 0, &a, &b, &c, &d) != 0) {
    if ((b & (1u << 3)) != 0) features |= kBmi1;
    if ((b & (1u << 5)) != 0) features |= kAvx2;
    if ((b & (1u << 8)) != 0) features |= kBmi2;
    if ((b & (1u << 16)) != 0) features |= kAvx512f;
    if ((b & (1u << 31)) != 0) features |= kAvx512vl;
  }
#endif
  return features;
}

struct path_row {
  cpu_path path;
  std::string_view name;
  std::uint32_t needs;
  path_kernels kernels;
};

// One row per path, in the order of the enum.
constexpr path_row kPaths[] = {
    {cpu_path::portable,
     "portable",
     0,
     {keccak_f1600_portable, keccak_f1600_x4_portable, keccak_f1600_x4_one_block_portable, 1,
      chacha20_blocks_portable}},
#if defined(__x86_64__)
    {cpu_path::bmi,
     "bmi",
     kBmi1 | kBmi2,
     {keccak_f1600_bmi, keccak_f1600_x4_bmi, keccak_f1600_x4_one_block_bmi, 1,
      chacha20_blocks_portable}},
    {cpu_path::avx2,
     "avx2",
     kBmi1 | kBmi2 | kAvx2 | kYmmState,
     {keccak_f1600_bmi, keccak_f1600_x4_avx2, keccak_f1600_x4_one_block_avx2, kX4Width,
      chacha20_blocks_avx2}},
    {cpu_path::avx512,
     "avx512",
     kBmi1 | kBmi2 | kAvx2 | kYmmState | kAvx512f | kAvx512vl | kZmmState,
     {keccak_f1600_bmi, keccak_f1600_x4_avx512, keccak_f1600_x4_one_block_avx512, kX4Width,
      chacha20_blocks_avx512}},
#endif
};

constexpr std::size_t kPathCount = sizeof kPaths / sizeof kPaths[0];

constexpr bool rows_in_enum_order() {
  for (std::size_t i = 0; i < kPathCount; ++i) {
    if (static_cast<std::size_t>(kPaths[i].path) != i) return false;
  }
  return true;
}
static_assert(rows_in_enum_order());

constexpr std::array<cpu_path, kPathCount> kPathList = [] {
  std::array<cpu_path, kPathCount> list{};
  for (std::size_t i = 0; i < kPathCount; ++i) list[i] = kPaths[i].path;
  return list;
}();

const path_row* row_of(cpu_path path) {
  const auto index = static_cast<std::size_t>(path);
  return index < kPathCount ? &kPaths[index] : nullptr;
}

bool supported(const path_row& row) {
  static const std::uint32_t features = read_features();
  return (row.needs & ~features) == 0;
}

void choose_then_f1600(keccak_lanes& state);
void choose_then_f1600_x4(keccak_lanes_x4& states);
void choose_then_f1600_x4_one_block(const x4_blocks& blocks, const x4_outs& out);
void choose_then_chacha20_blocks(const chacha_key& key, std::uint32_t counter,
                                 const chacha_nonce& nonce, std::span<std::uint8_t> out);

// Until the first use, the kernels are ones that choose first.
constexpr path_row kNotChosen = {cpu_path::portable,
                                 "",
                                 0,
                                 {choose_then_f1600, choose_then_f1600_x4,
                                  choose_then_f1600_x4_one_block, 1, choose_then_chacha20_blocks}};

// The row in use. It only ever points at constant rows (or, in tests, the
// one below), so a relaxed load is enough, and on the hot path it costs one
// load as an ifunc's table would.
std::atomic<const path_row*> current_row{&kNotChosen};

// What tests put in place of a path's kernels, and the row that runs them
// when such a path is chosen.
std::array<const path_kernels*, kPathCount> replaced_kernels{};
path_row replaced_row;

// One block of SHA3-512 padding around a message shorter than the rate.
keccak_lanes padded(std::string_view message) {
  sha3_block block{};
  std::copy(message.begin(), message.end(), block.begin());
  pad_last_block(block.data(), message.size());
  keccak_lanes lanes{};
  for (std::size_t lane = 0; lane < kRateLanes; ++lane) lanes[lane] = load64_le(&block[8 * lane]);
  return lanes;
}

// The digests' lanes, as hashlib.sha3_512 (OpenSSL) gives them, in the order
// of the messages.
constexpr std::array<std::string_view, kX4Width> kKnownMessages = {"abc", "", "zavrik",
                                                                   "four at once"};
constexpr std::uint64_t kKnownDigests[kX4Width][kDigestLanes] = {
    {0x8a16571a0b8551b7, 0x6e096b4b92cd9356, 0x0df744748221f608, 0x2e71d240025d4f88,
     0xc9f32a19e916e110, 0x4093e34776c57e1a, 0xa5d508f44c0b3457, 0xf053ec4e27f89265},
    {0xc59a3aa2cc739fa6, 0x6e755a18dc67b5c8, 0x5958e24f1682c997, 0xa6805c47c1dcd1e0,
     0x4cf9f5f13a12b215, 0x58c53a2c40e9e311, 0xe3d3b6959d1900f5, 0x26cd1d2886857501},
    {0x07907c6c6c9d13ec, 0x9b1599eafca4455f, 0x314c7449967cb721, 0x775a7620f51c16dd,
     0xec72ea5dd4261f48, 0x9bfe7b5a978000f9, 0xdcdb21f654ba1deb, 0x13ae42ea674504b0},
    {0x22934b809d04e502, 0x45d338d62bca3e00, 0x1e257c51f102da31, 0x125c4632f800efb5,
     0xcf6e4bcd52f38c8e, 0xf27f380d32ea893d, 0x78a6b73c002820a9, 0xc6a7b3591fdb60b5},
};

// The path the setting allows, or the next below it whose kernels give the
// known answers. The portable kernels are the floor and are taken as they
// are: the tests hold them to the published vectors.
const path_row& choose() {
  const char* setting = std::getenv("ZAVRIK_CPU_PATH");
  std::size_t index =
      static_cast<std::size_t>(cpu_path_for_setting(setting == nullptr ? "" : setting));
  for (; index > 0; --index) {
    if (!supported(kPaths[index])) continue;
    const path_kernels* kernels = replaced_kernels[index];
    if (kernels == nullptr) kernels = &kPaths[index].kernels;
    if (kernels_pass_known_answers(*kernels)) break;
  }
  const path_row* row = &kPaths[index];
  if (replaced_kernels[index] != nullptr) {
    replaced_row = kPaths[index];
    replaced_row.kernels = *replaced_kernels[index];
    row = &replaced_row;
  }
  // Threads that meet here at once all choose the same row.
  current_row.store(row, std::memory_order_relaxed);
  return *row;
}

const path_row& chosen() {
  const path_row* row = current_row.load(std::memory_order_relaxed);
  return row == &kNotChosen ? choose() : *row;
}

void choose_then_f1600(keccak_lanes& state) { choose().kernels.f1600(state); }
void choose_then_f1600_x4(keccak_lanes_x4& states) { choose().kernels.f1600_x4(states); }
void choose_then_f1600_x4_one_block(const x4_blocks& blocks, const x4_outs& out) {
  choose().kernels.f1600_x4_one_block(blocks, out);
}
void choose_then_chacha20_blocks(const chacha_key& key, std::uint32_t counter,
                                 const chacha_nonce& nonce, std::span<std::uint8_t> out) {
  choose().kernels.chacha20_blocks(key, counter, nonce, out);
}

}  // namespace

std::span<const cpu_path> all_cpu_paths() { return kPathList; }

std::string_view cpu_path_name(cpu_path path) {
  const path_row* row = row_of(path);
  return row == nullptr ? "unknown" : row->name;
}

bool cpu_path_supported(cpu_path path) {
  const path_row* row = row_of(path);
  return row != nullptr && supported(*row);
}

const path_kernels* kernels_of(cpu_path path) {
  const path_row* row = row_of(path);
  return row == nullptr ? nullptr : &row->kernels;
}

bool kernels_pass_known_answers(const path_kernels& kernels) {
  keccak_lanes single = padded(kKnownMessages[0]);
  kernels.f1600(single);
  std::array<keccak_lanes, kX4Width> states;
  std::array<const std::uint64_t*, kX4Width> in;
  std::array<std::uint64_t*, kX4Width> out;
  for (std::size_t simd_lane = 0; simd_lane < kX4Width; ++simd_lane) {
    states[simd_lane] = padded(kKnownMessages[simd_lane]);
    in[simd_lane] = out[simd_lane] = states[simd_lane].data();
  }
  keccak_lanes_x4 four;
  keccak_x4_set_lanes(four, in, kKeccakLanes);
  kernels.f1600_x4(four);
  keccak_x4_extract_lanes(four, out, kDigestLanes);
  // The same messages as one block each, from the padded states' rate
  // lanes (the rest of each is zero, as the kernel takes it).
  std::array<keccak_lanes, kX4Width> blocks;
  std::array<digest_limbs, kX4Width> one_block;
  x4_blocks block_in;
  x4_outs one_block_out;
  for (std::size_t simd_lane = 0; simd_lane < kX4Width; ++simd_lane) {
    blocks[simd_lane] = padded(kKnownMessages[simd_lane]);
    block_in[simd_lane] = blocks[simd_lane].data();
    one_block_out[simd_lane] = one_block[simd_lane].data();
  }
  kernels.f1600_x4_one_block(block_in, one_block_out);
  for (std::size_t lane = 0; lane < kDigestLanes; ++lane) {
    if (single[lane] != kKnownDigests[0][lane]) return false;
    for (std::size_t simd_lane = 0; simd_lane < kX4Width; ++simd_lane) {
      if (states[simd_lane][lane] != kKnownDigests[simd_lane][lane]) return false;
      const std::uint64_t limb = one_block[simd_lane][kDigestLanes - 1 - lane];
      if (__builtin_bswap64(limb) != kKnownDigests[simd_lane][lane]) return false;
    }
  }
  // The refill against single blocks (RFC 8439's own function, which the
  // tests hold to its vectors), from a counter that crosses 2^32, for enough
  // blocks that every form a kernel has runs: eight side by side, then four,
  // then single ones (8 + 4 + 3; four times four less one where four are the
  // widest).
  constexpr std::size_t kBlocks = 15;
  const chacha_key key = {0x03020100, 0x07060504, 0x0b0a0908, 0x0f0e0d0c,
                          0x13121110, 0x17161514, 0x1b1a1918, 0x1f1e1d1c};
  const chacha_nonce nonce = {0x09000000, 0x4a000000, 0};
  constexpr std::uint32_t kFirst = 0xfffffffb;
  std::array<std::uint8_t, kBlocks * kChachaBlockBytes> stream;
  kernels.chacha20_blocks(key, kFirst, nonce, stream);
  for (std::size_t block = 0; block < kBlocks; ++block) {
    const chacha_block expected =
        chacha20_block(key, kFirst + static_cast<std::uint32_t>(block), nonce);
    if (!std::equal(expected.begin(), expected.end(), stream.begin() + 64 * block)) return false;
  }
  return true;
}

cpu_path cpu_path_for_setting(std::string_view setting) {
  std::size_t cap = kPathCount;
  for (std::size_t i = 0; i < kPathCount; ++i) {
    if (kPaths[i].name == setting) cap = i + 1;
  }
  std::size_t best = 0;
  for (std::size_t i = 0; i < cap; ++i) {
    if (supported(kPaths[i])) best = i;
  }
  return kPaths[best].path;
}

cpu_path current_cpu_path() { return chosen().path; }

std::size_t current_simd_width() { return chosen().kernels.simd_width; }

bool force_cpu_path(cpu_path path) {
  const path_row* row = row_of(path);
  if (row == nullptr || !supported(*row)) return false;
  current_row.store(row, std::memory_order_relaxed);
  return true;
}

void replace_kernels(cpu_path path, const path_kernels* kernels) {
  const auto index = static_cast<std::size_t>(path);
  if (index < kPathCount) replaced_kernels[index] = kernels;
}

void forget_cpu_path_choice() { current_row.store(&kNotChosen, std::memory_order_relaxed); }

void chacha20_blocks(const chacha_key& key, std::uint32_t counter, const chacha_nonce& nonce,
                     std::span<std::uint8_t> out) {
  current_row.load(std::memory_order_relaxed)->kernels.chacha20_blocks(key, counter, nonce, out);
}

void keccak_f1600(keccak_lanes& state) {
  current_row.load(std::memory_order_relaxed)->kernels.f1600(state);
}

void keccak_f1600_x4(keccak_lanes_x4& states) {
  current_row.load(std::memory_order_relaxed)->kernels.f1600_x4(states);
}

void keccak_f1600_x4_one_block(const x4_blocks& blocks, const x4_outs& out) {
  current_row.load(std::memory_order_relaxed)->kernels.f1600_x4_one_block(blocks, out);
}

}  // namespace zavrik::crypto
