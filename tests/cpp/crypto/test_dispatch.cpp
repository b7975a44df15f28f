// The choice of processor path: what the processor reports, the setting
// that caps it, and the switch tests use.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "crypto/dispatch.h"
#include "helpers/cpu_paths.h"

namespace zavrik::crypto {
namespace {

bool supported_by_the_compilers_runtime(cpu_path path) {
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
  // GCC's own detection, as a second opinion on cpuid and xgetbv.
  __builtin_cpu_init();
  const bool bmi = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  switch (path) {
    case cpu_path::portable:
      return true;
    case cpu_path::bmi:
      return bmi;
    case cpu_path::avx2:
      return bmi && __builtin_cpu_supports("avx2");
    case cpu_path::avx512:
      return bmi && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("avx512f") &&
             __builtin_cpu_supports("avx512vl");
  }
  return false;
#else
  return cpu_path_supported(path);
#endif
}

TEST(CpuPath, SupportAgreesWithTheCompilersOwnDetection) {
  for (const cpu_path path : all_cpu_paths()) {
    EXPECT_EQ(cpu_path_supported(path), supported_by_the_compilers_runtime(path))
        << cpu_path_name(path);
  }
  EXPECT_TRUE(cpu_path_supported(cpu_path::portable));
}

TEST(CpuPath, SettingCapsTheBestPathAndUnknownNamesChangeNothing) {
  cpu_path best = cpu_path::portable;
  for (const cpu_path path : all_cpu_paths()) {
    if (cpu_path_supported(path)) best = path;
  }
  EXPECT_EQ(cpu_path_for_setting(""), best);
  EXPECT_EQ(cpu_path_for_setting("AVX2 please"), best);
  EXPECT_EQ(cpu_path_for_setting("portable"), cpu_path::portable);
  for (const cpu_path path : all_cpu_paths()) {
    const cpu_path capped = cpu_path_for_setting(cpu_path_name(path));
    EXPECT_LE(capped, path) << cpu_path_name(path);
    if (cpu_path_supported(path)) {
      EXPECT_EQ(capped, path) << cpu_path_name(path);
    }
  }
}

// Run once as it is and once more by CTest with ZAVRIK_CPU_PATH=portable.
TEST(CpuPath, FirstChoiceFollowsTheEnvironment) {
  const char* setting = std::getenv("ZAVRIK_CPU_PATH");
  EXPECT_EQ(current_cpu_path(), cpu_path_for_setting(setting == nullptr ? "" : setting));
}

TEST(CpuPath, ForceRunsASupportedPathAndRefusesOthers) {
  const cpu_path before = current_cpu_path();
  for (const cpu_path path : all_cpu_paths()) {
    if (cpu_path_supported(path)) {
      EXPECT_TRUE(force_cpu_path(path));
      EXPECT_EQ(current_cpu_path(), path);
    } else {
      EXPECT_FALSE(force_cpu_path(path));
      EXPECT_NE(current_cpu_path(), path);
    }
  }
  EXPECT_FALSE(force_cpu_path(static_cast<cpu_path>(200)));
  force_cpu_path(before);
}

TEST(CpuPath, KernelsOfAPathThisBuildLacksAreNull) {
  EXPECT_EQ(kernels_of(static_cast<cpu_path>(200)), nullptr);
  for (const cpu_path path : all_cpu_paths()) EXPECT_NE(kernels_of(path), nullptr);
}

// Kernels that are right but for one bit of the result.
void f1600_one_bit_off(keccak_lanes& state) {
  keccak_f1600_portable(state);
  state[3] ^= 1;
}
void f1600_x4_one_bit_off(keccak_lanes_x4& states) {
  keccak_f1600_x4_portable(states);
  std::array<keccak_lanes, kX4Width> lanes;
  std::array<std::uint64_t*, kX4Width> out;
  for (std::size_t simd_lane = 0; simd_lane < kX4Width; ++simd_lane)
    out[simd_lane] = lanes[simd_lane].data();
  keccak_x4_extract_lanes(states, out, kKeccakLanes);
  lanes[2][7] ^= std::uint64_t{1} << 63;
  keccak_x4_set_lanes(states, {out[0], out[1], out[2], out[3]}, kKeccakLanes);
}
void f1600_x4_one_block_one_bit_off(const x4_blocks& blocks, const x4_outs& out) {
  keccak_f1600_x4_one_block_portable(blocks, out);
  out[1][5] ^= std::uint64_t{1} << 17;
}
// Right in the first blocks and wrong in the ninth, which only a form of
// more than eight blocks at once reaches.
void chacha20_blocks_one_bit_off(const chacha_key& key, std::uint32_t counter,
                                 const chacha_nonce& nonce, std::span<std::uint8_t> out) {
  chacha20_blocks_portable(key, counter, nonce, out);
  if (out.size() > 8 * kChachaBlockBytes) out[8 * kChachaBlockBytes + 5] ^= 0x10;
}

// Each path's kernels with one of them replaced by a broken one.
std::vector<path_kernels> broken_forms(const path_kernels& own) {
  std::vector<path_kernels> broken(4, own);
  broken[0].f1600 = f1600_one_bit_off;
  broken[1].f1600_x4 = f1600_x4_one_bit_off;
  broken[2].chacha20_blocks = chacha20_blocks_one_bit_off;
  broken[3].f1600_x4_one_block = f1600_x4_one_block_one_bit_off;
  return broken;
}

// Sets ZAVRIK_CPU_PATH for a scope and makes the next use choose again,
// then puts both back.
class path_setting {
 public:
  explicit path_setting(std::string_view name) {
    if (const char* old = std::getenv("ZAVRIK_CPU_PATH")) before_ = old;
    setenv("ZAVRIK_CPU_PATH", std::string(name).c_str(), 1);
    forget_cpu_path_choice();
  }
  ~path_setting() {
    if (before_) {
      setenv("ZAVRIK_CPU_PATH", before_->c_str(), 1);
    } else {
      unsetenv("ZAVRIK_CPU_PATH");
    }
    for (const cpu_path path : all_cpu_paths()) replace_kernels(path, nullptr);
    forget_cpu_path_choice();
  }

 private:
  std::optional<std::string> before_;
};

TEST(CpuPathKnownAnswer, EveryPathsOwnKernelsPassAndABrokenOneFails) {
  on_every_cpu_path([](cpu_path path) {
    const path_kernels& own = *kernels_of(path);
    EXPECT_TRUE(kernels_pass_known_answers(own));
    for (const path_kernels& broken : broken_forms(own)) {
      EXPECT_FALSE(kernels_pass_known_answers(broken));
    }
  });
}

// A path whose kernels give a wrong answer is passed over for the next one
// below that gives the right one, and the row of that path decides the ways
// too.
TEST(CpuPathKnownAnswer, AWrongAnswerStepsDownToTheNextPath) {
  std::vector<cpu_path> supported;
  for (const cpu_path path : all_cpu_paths()) {
    if (cpu_path_supported(path)) supported.push_back(path);
  }
  if (supported.size() < 2) GTEST_SKIP() << "this processor has only the portable path";
  for (std::size_t top = 1; top < supported.size(); ++top) {
    const cpu_path path = supported[top];
    SCOPED_TRACE(std::string(cpu_path_name(path)));
    const std::vector<path_kernels> broken_kernels = broken_forms(*kernels_of(path));
    for (const path_kernels& broken_form : broken_kernels) {
      const path_kernels* broken = &broken_form;
      path_setting setting(cpu_path_name(path));
      EXPECT_EQ(current_cpu_path(), path);  // its own kernels pass
      replace_kernels(path, broken);
      forget_cpu_path_choice();
      EXPECT_EQ(current_cpu_path(), supported[top - 1]);
      EXPECT_EQ(current_simd_width(), kernels_of(supported[top - 1])->simd_width);
      // Two broken in a row step down two.
      if (top >= 2) {
        replace_kernels(supported[top - 1], broken);
        forget_cpu_path_choice();
        EXPECT_EQ(current_cpu_path(), supported[top - 2]);
      }
    }
  }
}

// How many states each path hashes at once, as the rows must say it: four
// where the x4 kernel permutes them side by side, one where it permutes them
// in turn (there, four at once would only cost). Written out here rather
// than read from the rows, so that a row that changes its ways fails.
TEST(CpuPathWays, EachRowHashesAsManyAtOnceAsItsKernelsDoSideBySide) {
  const std::vector<std::pair<std::string_view, std::size_t>> expected = {
      {"portable", 1},
#if defined(__x86_64__)
      {"bmi", 1},
      {"avx2", 4},
      {"avx512", 4},
#endif
  };
  ASSERT_EQ(all_cpu_paths().size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const cpu_path path = all_cpu_paths()[i];
    EXPECT_EQ(cpu_path_name(path), expected[i].first);
    EXPECT_EQ(kernels_of(path)->simd_width, expected[i].second) << expected[i].first;
  }
  // And the path in use answers with its row, on every path that runs here.
  on_every_cpu_path([&](cpu_path path) {
    EXPECT_EQ(current_simd_width(), expected[static_cast<std::size_t>(path)].second);
  });
}

}  // namespace
}  // namespace zavrik::crypto
