#include "pool/pool_size.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

namespace zavrik::pool {
namespace {

// Whole decimal numbers of the control-group files; they may end in a newline.
template <class Number>
std::optional<Number> parse_number(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
  Number value{};
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

std::optional<std::size_t> cpus_of_quota(std::int64_t quota, std::int64_t period) {
  if (quota <= 0 || period <= 0) return std::nullopt;
  return std::max<std::size_t>(static_cast<std::size_t>(quota / period), 1);
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::optional<std::size_t> cpu_limit_of_directory(const cgroup_cpu_location& where,
                                                  const std::string& dir) {
  if (where.version == 2) {
    const auto cpu_max = read_file(dir + "/cpu.max");
    return cpu_max ? cgroup_v2_cpu_limit(*cpu_max) : std::nullopt;
  }
  const auto quota = read_file(dir + "/cpu.cfs_quota_us");
  const auto period = read_file(dir + "/cpu.cfs_period_us");
  return quota && period ? cgroup_v1_cpu_limit(*quota, *period) : std::nullopt;
}

// A quota set on any ancestor limits the process too, so the lowest one on
// the way up to the root counts. Inside a container the path in
// /proc/self/cgroup may name directories that its /sys does not show; the
// missing levels are skipped and the visible root still counts.
std::optional<std::size_t> cgroup_cpu_limit() {
  const auto membership = read_file("/proc/self/cgroup");
  if (!membership) return std::nullopt;
  const auto where = find_cgroup_cpu_location(*membership);
  if (!where) return std::nullopt;
  std::optional<std::size_t> lowest;
  std::string path = where->path;
  for (;;) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    if (const auto limit = cpu_limit_of_directory(*where, where->mount + path)) {
      lowest = std::min(lowest.value_or(*limit), *limit);
    }
    if (path.empty()) return lowest;
    path.erase(path.rfind('/') + 1);
  }
}

std::optional<std::size_t> affinity_cpus() {
  // The mask may cover more CPUs than cpu_set_t holds; grow it until the
  // kernel accepts the size.
  for (std::size_t cpus = 1024; cpus <= (std::size_t{1} << 22); cpus *= 2) {
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    const std::unique_ptr<cpu_set_t, void (*)(cpu_set_t*)> set(CPU_ALLOC(cpus),
                                                               [](cpu_set_t* p) { CPU_FREE(p); });
    if (!set) return std::nullopt;
    if (sched_getaffinity(0, bytes, set.get()) == 0) {
      const int count = CPU_COUNT_S(bytes, set.get());
      if (count <= 0) return std::nullopt;
      return static_cast<std::size_t>(count);
    }
    if (errno != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> parse_thread_setting(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // from_chars would accept neither a sign nor a space here; only digits
  // reach it, and it tells an overflow apart.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  std::uint64_t value = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (error != std::errc{} || stop != end) return std::nullopt;
  return value;
}

std::size_t choose_thread_count(const char* primary, const char* legacy, std::size_t cpu_count) {
  std::size_t chosen = cpu_count;
  const auto primary_value = primary ? parse_thread_setting(primary) : std::nullopt;
  if (primary_value && *primary_value > 0) {
    chosen = static_cast<std::size_t>(std::min<std::uint64_t>(*primary_value, kMaxThreads));
  } else if (!primary_value) {
    // A primary setting of 0 asks for the default outright; only an unset
    // or unreadable one lets the legacy setting speak.
    const auto legacy_value = legacy ? parse_thread_setting(legacy) : std::nullopt;
    if (legacy_value && *legacy_value > 0) {
      chosen = static_cast<std::size_t>(std::min<std::uint64_t>(*legacy_value, kMaxThreads));
    }
  }
  return std::clamp<std::size_t>(chosen, 1, kMaxThreads);
}

std::optional<std::size_t> cgroup_v2_cpu_limit(std::string_view cpu_max) {
  const std::size_t space = cpu_max.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  // "max" (no quota) fails to parse as a number, as it should.
  const auto quota = parse_number<std::int64_t>(cpu_max.substr(0, space));
  const auto period = parse_number<std::int64_t>(cpu_max.substr(space + 1));
  if (!quota || !period) return std::nullopt;
  return cpus_of_quota(*quota, *period);
}

std::optional<std::size_t> cgroup_v1_cpu_limit(std::string_view quota, std::string_view period) {
  // A quota of -1 means none.
  const auto q = parse_number<std::int64_t>(quota);
  const auto p = parse_number<std::int64_t>(period);
  if (!q || !p) return std::nullopt;
  return cpus_of_quota(*q, *p);
}

std::optional<cgroup_cpu_location> find_cgroup_cpu_location(std::string_view proc_self_cgroup) {
  std::optional<cgroup_cpu_location> unified;
  while (!proc_self_cgroup.empty()) {
    const std::size_t newline = proc_self_cgroup.find('\n');
    std::string_view line = proc_self_cgroup.substr(0, newline);
    proc_self_cgroup.remove_prefix(newline == std::string_view::npos ? proc_self_cgroup.size()
                                                                     : newline + 1);
    // hierarchy-ID:controller-list:cgroup-path; the path may itself hold ':'.
    const std::size_t first_colon = line.find(':');
    if (first_colon == std::string_view::npos) continue;
    const std::size_t second_colon = line.find(':', first_colon + 1);
    if (second_colon == std::string_view::npos) continue;
    const std::string_view hierarchy = line.substr(0, first_colon);
    const std::string_view controllers =
        line.substr(first_colon + 1, second_colon - first_colon - 1);
    const std::string_view path = line.substr(second_colon + 1);
    if (path.empty() || path.front() != '/') continue;

    if (hierarchy == "0" && controllers.empty()) {
      unified = cgroup_cpu_location{2, "/sys/fs/cgroup", std::string(path)};
      continue;
    }
    // A v1 hierarchy is mounted in a directory named after its controller
    // list ("cpu,cpuacct", or "cpu" alone).
    for (std::string_view rest = controllers; !rest.empty();) {
      const std::size_t comma = rest.find(',');
      if (rest.substr(0, comma) == "cpu") {
        // The cpu controller sits in v1 here, so the unified hierarchy
        // (in a hybrid set-up) has none to offer.
        return cgroup_cpu_location{1, "/sys/fs/cgroup/" + std::string(controllers),
                                   std::string(path)};
      }
      rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
    }
  }
  return unified;
}

std::size_t available_cpus() {
  if (const auto affinity = affinity_cpus()) {
    const auto quota = cgroup_cpu_limit();
    return quota ? std::min(*affinity, *quota) : *affinity;
  }
  const long online = sysconf(_SC_NPROCESSORS_ONLN);
  return online > 0 ? static_cast<std::size_t>(online) : 1;
}

std::size_t pool_thread_count() {
  return choose_thread_count(std::getenv(kThreadsSetting), std::getenv(kLegacyThreadsSetting),
                             available_cpus());
}

}  // namespace zavrik::pool
