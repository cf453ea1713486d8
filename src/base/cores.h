#pragma once
// How many cores this process may run on, for sizing its thread pools: the
// CPUs of the calling thread's affinity mask, lowered to the CPU quota of
// its cgroup (rounded up) when one is set. A pool of that many threads keeps
// every allowed core busy and no more.
#include <filesystem>
#include <optional>
#include <string_view>

namespace base {

// At least 1. The affinity is read at every call (a process pinned later
// gets fewer); the quota once per process.
unsigned usable_cores();

// The smallest CPU quota, in cores, along the cgroup path that
// `self_cgroup` (the text of /proc/self/cgroup) names, reading the limit
// files under `cgroup_root` (the cgroup file system's mount, for version 2
// cpu.max, for version 1 the cpu controller's cpu.cfs_quota_us and
// cpu.cfs_period_us); none when no level sets one.
std::optional<double> cgroup_cpu_quota(const std::filesystem::path& cgroup_root, std::string_view self_cgroup);

// The affinity's CPU count lowered to the quota, rounded up; at least 1.
unsigned cores_within(unsigned affinity_cpus, std::optional<double> quota);

}  // namespace base
