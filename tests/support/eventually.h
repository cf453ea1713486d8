#pragma once
// Waits for a condition that another thread or process makes true: checked
// at once, then every 5 ms until `limit` has passed in real time. Code on a
// test's own clock is stepped with ManualClock instead.
#include <chrono>
#include <thread>

namespace test_support {

template <class F>
bool eventually(F&& condition, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return condition();
}

}  // namespace test_support
