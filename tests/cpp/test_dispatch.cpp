// The choice of processor path: what the processor reports, the setting
// that caps it, and the switch tests use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "idgen/dispatch.h"

namespace zavrik::idgen {
namespace {

// Gives the answer that cpu_path_supported() is compared with. Only GCC on x86-64 has an
// independent one; elsewhere the function under test is asked again, so the comparison cannot fail
// there.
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
      // Each wider path also requires the features of the narrower ones: avx512f without bmi2, for
      // example, counts as unsupported.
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
    // The last supported path wins, so this relies on all_cpu_paths() listing the paths from least
    // to most preferred.
    if (cpu_path_supported(path)) best = path;
  }
  EXPECT_EQ(cpu_path_for_setting(""), best);
  EXPECT_EQ(cpu_path_for_setting("AVX2 please"), best);
  EXPECT_EQ(cpu_path_for_setting("portable"), cpu_path::portable);
  for (const cpu_path path : all_cpu_paths()) {
    const cpu_path capped = cpu_path_for_setting(cpu_path_name(path));
    // The comparison uses the enumerators' values, so their order matters too. An unsupported name
    // may yield a lower path, but a supported one must yield exactly itself.
    EXPECT_LE(capped, path) << cpu_path_name(path);
    if (cpu_path_supported(path)) {
      EXPECT_EQ(capped, path) << cpu_path_name(path);
    }
  }
}

// Run once as it is and once more by CTest with ZAVRIK_CPU_PATH=portable.
TEST(CpuPath, FirstChoiceFollowsTheEnvironment) {
  const char* setting = std::getenv("ZAVRIK_CPU_PATH");
  // getenv() returns null for an unset variable, which is treated as the empty setting.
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
      // A refused call must leave the path forced earlier in place.
      EXPECT_NE(current_cpu_path(), path);
    }
  }
  EXPECT_FALSE(force_cpu_path(static_cast<cpu_path>(200)));
  // The forced path outlasts this test, so the earlier one is put back for tests that run later in
  // the process.
  force_cpu_path(before);
}

}  // namespace
}  // namespace zavrik::idgen
