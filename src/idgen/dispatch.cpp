#include "idgen/dispatch.h"

#include <array>
#include <atomic>
#include <cstdlib>

#include "idgen/keccak.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

namespace zavrik::idgen {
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
  keccak_kernels keccak;
};

// One row per path, in the order of the enum.
constexpr path_row kPaths[] = {
    {cpu_path::portable, "portable", 0, {keccak_f1600_portable, keccak_f1600_x4_portable}},
#if defined(__x86_64__)
    {cpu_path::bmi, "bmi", kBmi1 | kBmi2, {keccak_f1600_bmi, keccak_f1600_x4_bmi}},
    {cpu_path::avx2,
     "avx2",
     kBmi1 | kBmi2 | kAvx2 | kYmmState,
     {keccak_f1600_bmi, keccak_f1600_x4_avx2}},
    {cpu_path::avx512, "avx512",
     kBmi1 | kBmi2 | kAvx2 | kYmmState | kAvx512f | kAvx512vl | kZmmState,
     {keccak_f1600_bmi, keccak_f1600_x4_avx512}},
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

// Until the first use, the kernels are ones that choose first.
constexpr path_row kNotChosen = {
    cpu_path::portable, "", 0, {choose_then_f1600, choose_then_f1600_x4}};

// The row in use. It only ever points at constant rows, so a relaxed load is
// enough, and on the hot path it costs one load as an ifunc's table would.
std::atomic<const path_row*> current_row{&kNotChosen};

const path_row& choose() {
  const char* setting = std::getenv("ZAVRIK_CPU_PATH");
  const path_row& row = *row_of(cpu_path_for_setting(setting == nullptr ? "" : setting));
  // Threads that meet here at once all choose the same row.
  current_row.store(&row, std::memory_order_relaxed);
  return row;
}

const path_row& chosen() {
  const path_row* row = current_row.load(std::memory_order_relaxed);
  return row == &kNotChosen ? choose() : *row;
}

void choose_then_f1600(keccak_lanes& state) { choose().keccak.f1600(state); }
void choose_then_f1600_x4(keccak_lanes_x4& states) { choose().keccak.f1600_x4(states); }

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

const keccak_kernels& keccak_kernels_of(cpu_path path) { return row_of(path)->keccak; }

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

bool force_cpu_path(cpu_path path) {
  const path_row* row = row_of(path);
  if (row == nullptr || !supported(*row)) return false;
  current_row.store(row, std::memory_order_relaxed);
  return true;
}

void keccak_f1600(keccak_lanes& state) {
  current_row.load(std::memory_order_relaxed)->keccak.f1600(state);
}

void keccak_f1600_x4(keccak_lanes_x4& states) {
  current_row.load(std::memory_order_relaxed)->keccak.f1600_x4(states);
}

}  // namespace zavrik::idgen
