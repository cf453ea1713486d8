// Cost of starting and reaping a child through os::spawn (new session, pidfd,
// parent-death signal, the spawner-thread hop) against plain posix_spawn.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>

#include "os/process.h"

// Runs /bin/true to its end in two ways, once through os::spawn and once through posix_spawn, and
// times both. Each helper waits for its child before it returns, so children never overlap or pile
// up. The registered benchmarks give the detailed figures; main then times the same two helpers
// again in plain loops, as the ratio needs both totals in hand.
extern char** environ;

namespace {

void spawn_ours() {
  os::SpawnOptions options;
  options.program = "/bin/true";
  auto child = os::spawn(options);
  if (child) benchmark::DoNotOptimize(child->wait());
}

void spawn_posix() {
  pid_t pid;
  // A writable array, because argv takes char* and a string literal is const.
  char program[] = "/bin/true";
  char* argv[] = {program, nullptr};
  if (posix_spawn(&pid, program, nullptr, nullptr, argv, environ) == 0) waitpid(pid, nullptr, 0);
}

void BM_OsSpawn(benchmark::State& state) {
  for (auto _ : state) spawn_ours();
}
void BM_PosixSpawn(benchmark::State& state) {
  for (auto _ : state) spawn_posix();
}
BENCHMARK(BM_OsSpawn)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_PosixSpawn)->Unit(benchmark::kMicrosecond);

double seconds_of(void (*f)(), int times) {
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < times; ++i) f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  const double ours = seconds_of(spawn_ours, 300);
  const double theirs = seconds_of(spawn_posix, 300);
  std::printf("start and reap /bin/true: os::spawn takes %.2fx the time of posix_spawn\n", ours / theirs);
  benchmark::Shutdown();
}
