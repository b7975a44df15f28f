// How many workers the pool gets.
//
// ZAVRIK_NUM_THREADS, else the legacy ZAVRIK_NUM_CPUS, else the CPUs the
// process may use (its affinity mask, lowered to its cgroup CPU quota), else
// the online processors, else 1; at most 65535. The parsing is kept in pure
// functions of the texts so that every case can be tested without touching
// the environment or /sys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zavrik::pool {

inline constexpr const char* kThreadsSetting = "ZAVRIK_NUM_THREADS";
inline constexpr const char* kLegacyThreadsSetting = "ZAVRIK_NUM_CPUS";
inline constexpr std::size_t kMaxThreads = 65535;

// Digits with an optional leading '+', fitting 64 bits; nullopt otherwise.
std::optional<std::uint64_t> parse_thread_setting(std::string_view text);

// Settings are nullptr when unset. cpu_count is the default of step 3.
std::size_t choose_thread_count(const char* primary, const char* legacy, std::size_t cpu_count);

// CPUs allowed by a cgroup v2 cpu.max text ("max 100000" or "150000 100000").
std::optional<std::size_t> cgroup_v2_cpu_limit(std::string_view cpu_max);
// CPUs allowed by cgroup v1 cpu.cfs_quota_us and cpu.cfs_period_us texts.
std::optional<std::size_t> cgroup_v1_cpu_limit(std::string_view quota, std::string_view period);

// Where the cpu controller of the process's cgroup keeps its files: the
// directory its hierarchy is mounted on and the cgroup's path below it.
struct cgroup_cpu_location {
  int version = 2;  // 1 or 2
  std::string mount;
  std::string path;
  friend bool operator==(const cgroup_cpu_location&, const cgroup_cpu_location&) = default;
};

// From a /proc/self/cgroup text: the v1 hierarchy with the cpu controller
// when there is one (its files are there, not in a hybrid unified tree),
// else the v2 unified hierarchy, else nullopt.
std::optional<cgroup_cpu_location> find_cgroup_cpu_location(std::string_view proc_self_cgroup);

// The CPUs this process may run on, read from the OS now.
std::size_t available_cpus();

// The size for the pool, from the environment and the OS now.
std::size_t pool_thread_count();

}  // namespace zavrik::pool
