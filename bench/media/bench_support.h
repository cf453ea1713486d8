#pragma once
// What the media benchmarks share: the ffmpeg they measure against and its
// bare runs, a stopwatch, the best of a few rounds and a stop on a failed
// step.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "os/process.h"

namespace media_bench {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kFfmpeg = "/usr/bin/ffmpeg";

inline double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

inline void must(bool ok, const std::string& what) {
  if (ok) return;
  std::fprintf(stderr, "media bench: %s\n", what.c_str());
  std::exit(1);
}

// A bare run of ffmpeg with `args`, its outputs drained. `must_succeed`:
// a failing exit stops the bench (a probe by "-i" alone exits 1).
inline void bare_run(const std::vector<std::string>& args, std::chrono::milliseconds deadline,
                     bool must_succeed = true) {
  os::SpawnOptions options;
  options.program = kFfmpeg;
  options.args = args;
  auto run = os::run_with_deadline(std::move(options), deadline);
  must(run && run->status && (!must_succeed || run->status->success()), "a bare ffmpeg run failed");
}

template <class F>
double best_of(int rounds, F&& work) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    work();
    best = std::min(best, seconds_since(start));
  }
  return best;
}

}  // namespace media_bench
