/*
 * Checks how the number of usable cores is found, from the limit files up to the threads a runtime
 * starts. The CgroupTree tests build a small tree of files and pass its root together with the
 * text that names the process's groups. The pure rounding rule is tested on plain numbers. The
 * last test narrows the real affinity of its own thread, so it must put the old mask back before
 * it ends.
 */
#include "base/cores.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/runtime.h"

namespace fs = std::filesystem;

namespace {

// Gives each test an empty folder that stands for the cgroup root. The process id in its name
// keeps test programs that run side by side apart.
class CgroupTree : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::path(testing::TempDir()) / ("plovarix-cores-test-" + std::to_string(::getpid()));
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const fs::path& relative, const std::string& text) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative) << text;
  }
  fs::path root_;
};

// Each limit is quota over period: 300000/100000 is 3 cores, 150000/100000 is 1.5, and "max" sets
// none. The smallest on the way down wins, even though the innermost group has no limit. For the
// path "/" only the root file counts, so there is no quota.
TEST_F(CgroupTree, VersionTwoTakesTheSmallestLimitAlongThePath) {
  write("cpu.max", "max 100000\n");
  write("user.slice/cpu.max", "300000 100000\n");
  write("user.slice/app.scope/cpu.max", "150000 100000\n");
  write("user.slice/app.scope/inner/cpu.max", "max 100000\n");
  const auto quota = base::cgroup_cpu_quota(root_, "0::/user.slice/app.scope/inner\n");
  ASSERT_TRUE(quota.has_value());
  EXPECT_DOUBLE_EQ(*quota, 1.5);
  EXPECT_FALSE(base::cgroup_cpu_quota(root_, "0::/\n").has_value());
}

// The path comes from the line that starts with "0::", and 50000/100000 gives half a core.
TEST_F(CgroupTree, VersionTwoBesideVersionOneIsReadUnderUnified) {
  write("unified/box/cpu.max", "50000 100000\n");
  const auto quota = base::cgroup_cpu_quota(root_, "1:cpu,cpuacct:/\n0::/box\n");
  ASSERT_TRUE(quota.has_value());
  EXPECT_DOUBLE_EQ(*quota, 0.5);
}

// A quota of -1 means no limit, so the root adds nothing and 200000/100000 gives 2. The memory
// line comes first and must be passed over.
TEST_F(CgroupTree, VersionOneReadsTheCpuController) {
  write("cpu,cpuacct/cpu.cfs_quota_us", "-1\n");
  write("cpu,cpuacct/cpu.cfs_period_us", "100000\n");
  write("cpu,cpuacct/docker/abc/cpu.cfs_quota_us", "200000\n");
  write("cpu,cpuacct/docker/abc/cpu.cfs_period_us", "100000\n");
  const auto quota = base::cgroup_cpu_quota(root_, "4:memory:/docker/abc\n3:cpu,cpuacct:/docker/abc\n");
  ASSERT_TRUE(quota.has_value());
  EXPECT_DOUBLE_EQ(*quota, 2.0);
  // No limit anywhere, another controller, or text that is no cgroup line.
  EXPECT_FALSE(base::cgroup_cpu_quota(root_, "3:cpu,cpuacct:/\n").has_value());
  EXPECT_FALSE(base::cgroup_cpu_quota(root_, "4:memory:/docker/abc\n").has_value());
  EXPECT_FALSE(base::cgroup_cpu_quota(root_, "garbage\n").has_value());
  EXPECT_FALSE(base::cgroup_cpu_quota(root_ / "absent", "0::/x\n").has_value());
}

// A part of a core counts as a whole one: 1.5 gives 2 and 0.2 gives 1. A quota of 6 can't raise an
// affinity of 2, and the answer is at least 1 even for no cores.
TEST(Cores, TheQuotaLowersTheAffinityRoundedUp) {
  EXPECT_EQ(base::cores_within(8, std::nullopt), 8u);
  EXPECT_EQ(base::cores_within(8, 1.5), 2u);
  EXPECT_EQ(base::cores_within(8, 2.0), 2u);
  EXPECT_EQ(base::cores_within(8, 0.2), 1u);
  EXPECT_EQ(base::cores_within(2, 6.0), 2u);
  EXPECT_EQ(base::cores_within(0, std::nullopt), 1u);
}

// Answers an empty list when the system call fails, which the caller checks for.
std::vector<int> allowed_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  std::vector<int> cpus;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return cpus;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
    if (CPU_ISSET(cpu, &set)) cpus.push_back(cpu);
  return cpus;
}

// Process id 0 means the calling thread. Threads it starts afterwards inherit the mask.
void pin_to(const std::vector<int>& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  for (const int cpu : cpus) CPU_SET(cpu, &set);
  ASSERT_EQ(sched_setaffinity(0, sizeof set, &set), 0);
}

// The kernel keeps at most 15 characters of a thread name, so a longer name would never match
// here.
int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    std::ifstream in(task.path() / "comm");
    std::string comm;
    std::getline(in, comm);
    count += comm == name;
  }
  return count;
}

// The threads of that name once the count stops rising (threads name
// themselves when they start).
int settled_threads_named(const std::string& name, int at_least) {
  // Waits at most 400 times 5 ms, about two seconds. The extra 50 ms afterwards let threads beyond
  // the expected number show up, so that too many are noticed as well.
  for (int wait = 0; wait < 400 && threads_named(name) < at_least; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  return threads_named(name);
}

TEST(Cores, FollowTheAffinityAndSizeTheRuntime) {
  const std::vector<int> allowed = allowed_cpus();
  ASSERT_FALSE(allowed.empty());
  EXPECT_GE(base::usable_cores(), 1u);
  EXPECT_LE(base::usable_cores(), allowed.size());
  // With fewer than three cores the result could not be told from the lower bound of two workers
  // checked below.
  if (allowed.size() < 3) GTEST_SKIP() << "needs three allowed cores";
  // Other runtimes in this process may already have workers of that name, so only the difference
  // is checked.
  const int before = threads_named("runtime-worker");
  pin_to({allowed[0], allowed[1], allowed[2]});
  EXPECT_EQ(base::usable_cores(), 3u);
  {
    // A worker count of 0 lets the runtime choose the number from the usable cores.
    base::Runtime runtime(0, 4);
    EXPECT_EQ(settled_threads_named("runtime-worker", before + 3) - before, 3);
  }
  pin_to({allowed[0]});
  EXPECT_EQ(base::usable_cores(), 1u);
  {
    base::Runtime runtime(0, 4);
    EXPECT_EQ(settled_threads_named("runtime-worker", before + 2) - before, 2);  // never fewer than two
  }
  // Without this the thread would stay on one core for the tests that follow.
  pin_to(allowed);
  EXPECT_LE(base::usable_cores(), allowed.size());
}

}  // namespace
