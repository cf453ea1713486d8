#pragma once
// Best-of-N wall time of one case, and the smoke switch shared by the
// side-by-side benchmarks: "--smoke" runs each case briefly on small inputs.
#include <algorithm>
#include <chrono>
#include <cstring>

namespace bench {

inline bool smoke_mode(int argc, char** argv) {
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--smoke") == 0) return true;
  return false;
}

// Runs `f` `rounds` times (at least once, and stops early past `budget`);
// answers the shortest run in seconds.
template <class F>
double best_seconds(F&& f, int rounds, std::chrono::milliseconds budget = std::chrono::milliseconds(4000)) {
  double best = 1e30;
  const auto deadline = std::chrono::steady_clock::now() + budget;
  for (int i = 0; i < std::max(rounds, 1); ++i) {
    const auto start = std::chrono::steady_clock::now();
    f();
    const auto end = std::chrono::steady_clock::now();
    best = std::min(best, std::chrono::duration<double>(end - start).count());
    if (end > deadline) break;
  }
  return best;
}

}  // namespace bench
