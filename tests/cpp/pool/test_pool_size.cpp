/*
 * Checks how the thread count of a pool is worked out from text settings, cgroup CPU limits and
 * the processors of the machine. The pure functions are tested by tables: a case struct holds the
 * arguments and the expected result, a PrintTo describes the case in gtest's output, and one
 * TEST_P body compares the two. Those functions take their input as arguments, so the tables need
 * no files or environment. The last two tests use the real machine and the real environment, which
 * the whole process shares, so saved_setting restores what they change.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

#include "pool/pool_size.h"

namespace zavrik::pool {

// Stays outside the unnamed namespace below: gtest finds PrintTo by argument-dependent lookup in
// the namespace of the type, and that lookup does not reach into an unnamed one.
void PrintTo(const cgroup_cpu_location& l, std::ostream* os) {
  *os << "v" << l.version << " " << l.mount << " " << l.path;
}

namespace {

// Quoted, with newlines shown as \n so that case names stay on one line.
std::string quoted(std::string_view text) {
  std::string out = "'";
  // Both branches build a std::string because the two sides of ?: need a common type.
  for (const char c : text) out += c == '\n' ? std::string("\\n") : std::string(1, c);
  return out + "'";
}

// An empty optional means the text must be refused, which differs from an accepted 0.
struct setting_case {
  std::string_view text;
  std::optional<std::uint64_t> value;
};

// Without a PrintTo, gtest would show the case as raw bytes.
void PrintTo(const setting_case& c, std::ostream* os) { *os << quoted(c.text); }

class PoolSizeParseSetting : public ::testing::TestWithParam<setting_case> {};

TEST_P(PoolSizeParseSetting, AcceptsOnlyPlainDecimalFittingSixtyFourBits) {
  EXPECT_EQ(parse_thread_setting(GetParam().text), GetParam().value);
}

// The limit is exact: 18446744073709551615 is 2^64 - 1 and is accepted, one more is refused and
// not wrapped or clamped. Leading zeros do not mean octal, so "007" is 7. One leading plus is
// allowed, but no minus, even for "-0", and no white space, not even a final newline.
INSTANTIATE_TEST_SUITE_P(
    Texts, PoolSizeParseSetting,
    ::testing::Values(setting_case{"3", 3}, setting_case{"+3", 3}, setting_case{"0", 0},
                      setting_case{"+0", 0}, setting_case{"007", 7},
                      setting_case{"18446744073709551615", UINT64_MAX},
                      setting_case{"18446744073709551616", std::nullopt},
                      setting_case{"99999999999999999999999", std::nullopt},
                      setting_case{"", std::nullopt}, setting_case{"+", std::nullopt},
                      setting_case{"++3", std::nullopt}, setting_case{"-1", std::nullopt},
                      setting_case{"-0", std::nullopt}, setting_case{"3 ", std::nullopt},
                      setting_case{" 3", std::nullopt}, setting_case{"+ 3", std::nullopt},
                      setting_case{"3\n", std::nullopt}, setting_case{"abc", std::nullopt},
                      setting_case{"4x", std::nullopt}, setting_case{"0x10", std::nullopt},
                      setting_case{"1e3", std::nullopt}, setting_case{"2.5", std::nullopt}));

// A null setting stands for an unset variable, which is distinct from an empty string.
struct choice_case {
  const char* primary;
  const char* legacy;
  std::size_t cpus;
  std::size_t threads;
};

void PrintTo(const choice_case& c, std::ostream* os) {
  *os << "primary " << (c.primary ? c.primary : "unset") << ", legacy "
      << (c.legacy ? c.legacy : "unset") << ", " << c.cpus << " cpus";
}

class PoolSizeChooseThreadCount : public ::testing::TestWithParam<choice_case> {};

TEST_P(PoolSizeChooseThreadCount, FollowsPrimaryThenLegacyThenCpus) {
  const choice_case& c = GetParam();
  EXPECT_EQ(choose_thread_count(c.primary, c.legacy, c.cpus), c.threads);
}

// Too large has two outcomes. "18446744073709551615" still parses, so it is cut to 65535;
// "18446744073709551616" does not parse, so it counts as unreadable and the legacy 5 is used.
INSTANTIATE_TEST_SUITE_P(
    Settings, PoolSizeChooseThreadCount,
    ::testing::Values(
        // A positive primary wins.
        choice_case{"3", "5", 8, 3}, choice_case{"+3", nullptr, 8, 3},
        // A primary of 0 asks for the default and never looks at the legacy one.
        choice_case{"0", "5", 8, 8}, choice_case{"+0", "5", 8, 8},
        // An unset or unreadable primary lets the legacy setting speak.
        choice_case{nullptr, "5", 8, 5}, choice_case{"-1", "5", 8, 5}, choice_case{"3 ", "5", 8, 5},
        choice_case{"abc", "+6", 8, 6}, choice_case{"", "5", 8, 5},
        choice_case{"18446744073709551616", "5", 8, 5},
        // The legacy setting gives way to the default on 0, unset or junk.
        choice_case{nullptr, "0", 8, 8}, choice_case{nullptr, nullptr, 8, 8},
        choice_case{"x", "y", 8, 8}, choice_case{nullptr, "-2", 8, 8},
        // At most 65535, at least 1.
        choice_case{"65535", nullptr, 8, 65535}, choice_case{"65536", nullptr, 8, 65535},
        choice_case{"18446744073709551615", nullptr, 8, 65535},
        choice_case{nullptr, "100000", 8, 65535}, choice_case{nullptr, nullptr, 100000, 65535},
        choice_case{nullptr, nullptr, 0, 1}));

struct cgroup_case {
  std::string_view text;
  std::optional<std::size_t> cpus;
};

void PrintTo(const cgroup_case& c, std::ostream* os) { *os << quoted(c.text); }

class PoolSizeCgroupV2 : public ::testing::TestWithParam<cgroup_case> {};

TEST_P(PoolSizeCgroupV2, IsQuotaOverPeriodRoundedDownAtLeastOne) {
  EXPECT_EQ(cgroup_v2_cpu_limit(GetParam().text), GetParam().cpus);
}

// 250000 over 100000 is 2.5 and gives 2; 50000 over 100000 rounds down to 0 and is raised to 1. A
// final newline is accepted here, unlike in a thread setting. No limit, a missing field, a zero
// period and junk all give an empty optional.
INSTANTIATE_TEST_SUITE_P(
    CpuMax, PoolSizeCgroupV2,
    ::testing::Values(cgroup_case{"max 100000", std::nullopt},
                      cgroup_case{"max 100000\n", std::nullopt}, cgroup_case{"150000 100000", 1},
                      cgroup_case{"250000 100000\n", 2}, cgroup_case{"400000 100000\n", 4},
                      cgroup_case{"50000 100000", 1}, cgroup_case{"1000 100000", 1},
                      cgroup_case{"max", std::nullopt}, cgroup_case{"", std::nullopt},
                      cgroup_case{"100000 0", std::nullopt},
                      cgroup_case{"abc 100000", std::nullopt}));

struct cgroup_v1_case {
  std::string_view quota;
  std::string_view period;
  std::optional<std::size_t> cpus;
};

void PrintTo(const cgroup_v1_case& c, std::ostream* os) {
  *os << quoted(c.quota) << " over " << quoted(c.period);
}

class PoolSizeCgroupV1 : public ::testing::TestWithParam<cgroup_v1_case> {};

TEST_P(PoolSizeCgroupV1, IsQuotaOverPeriodUnlessQuotaIsUnlimited) {
  const cgroup_v1_case& c = GetParam();
  EXPECT_EQ(cgroup_v1_cpu_limit(c.quota, c.period), c.cpus);
}

// The quota and the period come as two texts, each with or without its newline. A quota of -1
// means unlimited and gives no limit, while 20000 over 100000 rounds down to 0 and becomes 1.
INSTANTIATE_TEST_SUITE_P(CfsFiles, PoolSizeCgroupV1,
                         ::testing::Values(cgroup_v1_case{"-1\n", "100000\n", std::nullopt},
                                           cgroup_v1_case{"-1", "100000", std::nullopt},
                                           cgroup_v1_case{"300000\n", "100000\n", 3},
                                           cgroup_v1_case{"150000", "100000", 1},
                                           cgroup_v1_case{"20000", "100000", 1},
                                           cgroup_v1_case{"300000", "0", std::nullopt},
                                           cgroup_v1_case{"", "100000", std::nullopt},
                                           cgroup_v1_case{"lots", "100000", std::nullopt}));

struct location_case {
  std::string_view proc_self_cgroup;
  std::optional<cgroup_cpu_location> location;
};

void PrintTo(const location_case& c, std::ostream* os) { *os << quoted(c.proc_self_cgroup); }

class PoolSizeCgroupLocation : public ::testing::TestWithParam<location_case> {};

TEST_P(PoolSizeCgroupLocation, PrefersTheV1CpuHierarchyThenTheUnifiedOne) {
  EXPECT_EQ(find_cgroup_cpu_location(GetParam().proc_self_cgroup), GetParam().location);
}

// Each line reads id:controllers:path. For v1 the mount ends in the whole controller list, so
// "4:cpu,cpuacct:/docker/abc" gives /sys/fs/cgroup/cpu,cpuacct. The controller must match as a
// whole name, since cpuset and cpuacct also begin with cpu.
INSTANTIATE_TEST_SUITE_P(
    ProcSelfCgroup, PoolSizeCgroupLocation,
    ::testing::Values(
        // Pure v2.
        location_case{"0::/user.slice/session-2.scope\n",
                      cgroup_cpu_location{2, "/sys/fs/cgroup", "/user.slice/session-2.scope"}},
        location_case{"0::/\n", cgroup_cpu_location{2, "/sys/fs/cgroup", "/"}},
        // Hybrid: cpu is still a v1 controller, shared with cpuacct.
        location_case{"12:memory:/a\n4:cpu,cpuacct:/docker/abc\n0::/docker/abc\n",
                      cgroup_cpu_location{1, "/sys/fs/cgroup/cpu,cpuacct", "/docker/abc"}},
        // cpu alone, after cpuacct and cpuset, which are not it.
        location_case{"3:cpuset:/\n2:cpuacct:/\n1:cpu:/jobs/x\n0::/\n",
                      cgroup_cpu_location{1, "/sys/fs/cgroup/cpu", "/jobs/x"}},
        // A path with a colon in it stays whole.
        location_case{"0::/odd:name\n", cgroup_cpu_location{2, "/sys/fs/cgroup", "/odd:name"}},
        // Nothing that names a cpu controller or a unified hierarchy.
        location_case{"5:memory:/a\n3:cpuset:/b\n", std::nullopt}, location_case{"", std::nullopt},
        location_case{"garbage\n", std::nullopt}));

// The exact count depends on where the test runs, so only its bounds are checked.
TEST(PoolSize, AvailableCpusIsBetweenOneAndTheConfiguredProcessors) {
  const std::size_t cpus = available_cpus();
  EXPECT_GE(cpus, 1u);
  EXPECT_LE(cpus, static_cast<std::size_t>(sysconf(_SC_NPROCESSORS_CONF)));
}

// Puts an environment setting back as it was when the test ends.
class saved_setting {
 public:
  explicit saved_setting(const char* name) : name_(name) {
    // Copies the text, because a later setenv or unsetenv may invalidate the pointer that getenv
    // returned.
    if (const char* value = std::getenv(name)) value_ = value;
  }
  // Runs also when an expectation has failed. A variable that was unset is removed again, not left
  // as an empty string.
  ~saved_setting() {
    if (value_) {
      setenv(name_, value_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }
  // A copy would restore the same variable a second time, perhaps over a newer value.
  saved_setting(const saved_setting&) = delete;
  saved_setting& operator=(const saved_setting&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive this object.
  const char* name_;
  std::optional<std::string> value_;
};

TEST(PoolSize, PoolThreadCountReadsBothSettingsFromTheEnvironment) {
  // Both settings must be saved before the first setenv, or the test's own values would be put
  // back.
  const saved_setting primary(kThreadsSetting);
  const saved_setting legacy(kLegacyThreadsSetting);

  // The two values differ so that the result shows which setting was used. The final 1 overwrites
  // a value already in the environment.
  setenv(kThreadsSetting, "7", 1);
  setenv(kLegacyThreadsSetting, "5", 1);
  EXPECT_EQ(pool_thread_count(), 7u);

  // The answer must change within one process, so pool_thread_count cannot keep its first result.
  unsetenv(kThreadsSetting);
  EXPECT_EQ(pool_thread_count(), 5u);

  unsetenv(kLegacyThreadsSetting);
  EXPECT_EQ(pool_thread_count(), std::min(available_cpus(), kMaxThreads));
}

}  // namespace
}  // namespace zavrik::pool
