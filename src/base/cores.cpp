/*
 * Works out how many CPU cores the process may use on Linux from two limits, the scheduler's
 * affinity mask and the cgroup CPU quota. usable_cores passes the process's cgroup list to
 * cgroup_cpu_quota, which searches the listed groups up to their root for the smallest quota, and
 * cores_within combines that with the mask. A quota that can't be read counts as no limit, and the
 * answer is at least 1. The quota is read once and kept, while the mask is asked for on each call.
 */
#include "base/cores.h"

#include <sched.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace base {
namespace {

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Gives nothing for zero, negative or infinite values and for text that doesn't start with a
// number. This turns the -1 of version 1 into "no limit" and keeps zero out of the divisions.
// std::stod stops at the first character it can't use, so the newline at the end of a file does no
// harm.
std::optional<double> positive_number(std::string_view text) {
  try {
    const double value = std::stod(std::string(text));
    if (value > 0 && std::isfinite(value)) return value;
  } catch (...) {
  }
  return std::nullopt;
}

// "max 100000" (no limit) or "200000 100000": quota and period in microseconds.
std::optional<double> v2_limit(const std::filesystem::path& folder) {
  const auto text = read_text(folder / "cpu.max");
  if (!text) return std::nullopt;
  std::istringstream words(*text);
  std::string quota, period;
  if (!(words >> quota >> period) || quota == "max") return std::nullopt;
  const auto q = positive_number(quota);
  const auto p = positive_number(period);
  if (!q || !p) return std::nullopt;
  // "200000 100000" gives 2.0 CPUs, and "50000 100000" gives 0.5.
  return *q / *p;
}

// cpu.cfs_quota_us is -1 without a limit.
std::optional<double> v1_limit(const std::filesystem::path& folder) {
  const auto quota = read_text(folder / "cpu.cfs_quota_us");
  const auto period = read_text(folder / "cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  const auto q = positive_number(*quota);
  const auto p = positive_number(*period);
  if (!q || !p) return std::nullopt;
  return *q / *p;
}

// The limit of every level from the process's own cgroup up to the root.
template <class Limit>
std::optional<double> smallest_along(const std::filesystem::path& mount, std::string_view path, Limit&& limit) {
  std::optional<double> smallest;
  // Without its leading slash the path can be joined to the mount; joining an absolute path would
  // discard the mount.
  std::filesystem::path relative = std::filesystem::path(std::string(path)).relative_path();
  while (true) {
    if (const auto found = limit(mount / relative); found && (!smallest || *found < *smallest)) smallest = found;
    // Tested after the lookup so that the mount itself is read too: "/a/b" tries a/b, then a, then
    // the mount.
    if (relative.empty()) break;
    relative = relative.parent_path();
  }
  return smallest;
}

unsigned affinity_cpus() {
  // A mask for more CPUs than cpu_set_t holds is asked for in larger sets.
  for (int cpus = CPU_SETSIZE; cpus <= (1 << 16); cpus *= 2) {
    cpu_set_t* set = CPU_ALLOC(cpus);
    if (set == nullptr) return 1;
    const std::size_t bytes = CPU_ALLOC_SIZE(cpus);
    CPU_ZERO_S(bytes, set);
    const int got = sched_getaffinity(0, bytes, set);
    const int count = got == 0 ? CPU_COUNT_S(bytes, set) : 0;
    CPU_FREE(set);
    if (got == 0) return static_cast<unsigned>(std::max(count, 1));
    // EINVAL means the set was too small for the kernel's mask, so a doubled one is tried. Another
    // error won't be cured by size and ends in the answer 1.
    if (errno != EINVAL) break;
  }
  return 1;
}

}  // namespace

std::optional<double> cgroup_cpu_quota(const std::filesystem::path& cgroup_root, std::string_view self_cgroup) {
  std::optional<double> smallest;
  const auto keep = [&](std::optional<double> found) {
    if (found && (!smallest || *found < *smallest)) smallest = found;
  };
  std::istringstream lines{std::string(self_cgroup)};
  for (std::string line; std::getline(lines, line);) {
    // "hierarchy:controllers:path"; version 2 is "0::path".
    const auto first = line.find(':');
    const auto second = first == std::string::npos ? std::string::npos : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string controllers = line.substr(first + 1, second - first - 1);
    const std::string_view path = std::string_view(line).substr(second + 1);
    if (line.compare(0, first, "0") == 0 && controllers.empty()) {
      // Beside version 1 controllers, version 2 is mounted at unified/.
      keep(smallest_along(cgroup_root, path, v2_limit));
      if (std::filesystem::exists(cgroup_root / "unified")) keep(smallest_along(cgroup_root / "unified", path, v2_limit));
      continue;
    }
    std::istringstream names(controllers);
    for (std::string name; std::getline(names, name, ',');) {
      // Compares the whole name, so "cpuset" and "cpuacct" don't count as "cpu".
      if (name != "cpu") continue;
      // The controller's mount is named by its controllers ("cpu,cpuacct"), often with a "cpu" link beside.
      for (const auto& mount : {cgroup_root / controllers, cgroup_root / "cpu"})
        if (std::filesystem::exists(mount)) {
          keep(smallest_along(mount, path, v1_limit));
          // The first mount that exists is enough, as the second may be a link to the same one.
          break;
        }
    }
  }
  return smallest;
}

unsigned cores_within(unsigned affinity, std::optional<double> quota) {
  unsigned cores = std::max(affinity, 1u);
  // A part of a core counts as a whole one: with 8 CPUs in the mask, a quota of 1.5 gives 2 and
  // 0.5 gives 1. Taking off 1e-9 stops a rounding error just above a whole number from adding a
  // core, so 2.0000000001 still gives 2.
  if (quota) cores = std::min(cores, static_cast<unsigned>(std::max(1.0, std::ceil(*quota - 1e-9))));
  return cores;
}

unsigned usable_cores() {
  // Set on the first call, in a way that is safe between threads; a quota changed later is not
  // seen.
  static const std::optional<double> quota = [] {
    const auto self = read_text("/proc/self/cgroup");
    return self ? cgroup_cpu_quota("/sys/fs/cgroup", *self) : std::nullopt;
  }();
  return cores_within(affinity_cpus(), quota);
}

}  // namespace base
