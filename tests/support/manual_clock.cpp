/*
 * Gives tests a time that moves only when they say so. now_ms_ under mutex_ is the single source:
 * wall time is derived from it, sleepers block on changed_ until it reaches their deadline, and
 * advance moves it, wakes them, tells the runtime and runs due tasks. Tests wait for a sleeper or
 * timer to be registered before advancing.
 */
#include "support/manual_clock.h"

#include <vector>

namespace test_support {

namespace {

constexpr std::uint64_t kWallStartNanos = 1'704'067'200ull * 1'000'000'000ull;
constexpr std::uint64_t kMonotonicStartMillis = 1'000'000;

}  // namespace

ManualClock::ManualClock() = default;

ManualClock::~ManualClock() {
  // Shut down while the members still exist, because the runtime holds a pointer to timer_time_.
  if (runtime_) runtime_->shutdown();
}

base::Runtime& ManualClock::runtime() {
  // Created on first request; the lock keeps two threads from each building one.
  std::lock_guard lock(mutex_);
  if (!runtime_) runtime_ = std::make_unique<base::Runtime>(2, 64, &timer_time_);
  return *runtime_;
}

bool ManualClock::wait_for_timers(std::uint64_t count) {
  return runtime().wait_for_timers_scheduled(count, std::chrono::seconds(10));
}

bool ManualClock::settle() { return runtime().wait_until_settled(std::chrono::seconds(10)); }

std::uint64_t ManualClock::unix_time_nanos() const {
  std::lock_guard lock(mutex_);
  // With now_ms_ 250 past its start, this is kWallStartNanos plus 250,000,000.
  return kWallStartNanos + (now_ms_ - kMonotonicStartMillis) * 1'000'000;
}

std::uint64_t ManualClock::monotonic_millis() const {
  std::lock_guard lock(mutex_);
  // The step is added before returning, so with a step of 5 two readings differ by 5; now_millis
  // reads without moving time.
  now_ms_ += step_ms_;
  return now_ms_;
}

std::uint64_t ManualClock::now_millis() const {
  std::lock_guard lock(mutex_);
  return now_ms_;
}

void ManualClock::sleep_for(std::chrono::milliseconds duration) {
  std::unique_lock lock(mutex_);
  // A negative duration counts as zero and returns without blocking, yet still raises
  // sleeps_started_.
  const std::uint64_t until = now_ms_ + static_cast<std::uint64_t>(std::max<std::int64_t>(duration.count(), 0));
  ++sleepers_;
  ++sleeps_started_;
  // Wakes wait_for_sleepers and wait_for_sleep, which share this condition variable with the
  // sleepers.
  changed_.notify_all();
  changed_.wait(lock, [&] { return now_ms_ >= until; });
  --sleepers_;
  changed_.notify_all();
}

void ManualClock::schedule_after(std::chrono::milliseconds delay, std::function<void()> task) {
  std::lock_guard lock(mutex_);
  tasks_.emplace(now_ms_ + static_cast<std::uint64_t>(std::max<std::int64_t>(delay.count(), 0)), std::move(task));
}

void ManualClock::advance(std::chrono::milliseconds by) {
  // Due tasks are moved out under the lock but run after it is released, on the calling thread, so
  // a task may call schedule_after without deadlock. What it adds waits for the next advance, even
  // with zero delay.
  std::vector<std::function<void()>> due;
  {
    std::lock_guard lock(mutex_);
    now_ms_ += static_cast<std::uint64_t>(by.count());
    while (!tasks_.empty() && tasks_.begin()->first <= now_ms_) {
      due.push_back(std::move(tasks_.begin()->second));
      tasks_.erase(tasks_.begin());
    }
  }
  changed_.notify_all();
  base::Runtime* runtime = nullptr;
  {
    std::lock_guard lock(mutex_);
    runtime = runtime_.get();
  }
  if (runtime) runtime->clock_moved();
  for (auto& task : due) task();
}

void ManualClock::advance_on_every_reading(std::chrono::milliseconds step) {
  std::lock_guard lock(mutex_);
  step_ms_ = static_cast<std::uint64_t>(step.count());
}

bool ManualClock::wait_for_sleepers(int count) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sleepers_ >= count; });
}

bool ManualClock::wait_for_sleep(int nth) {
  std::unique_lock lock(mutex_);
  // The second condition rejects a sleep that has already ended, so advancing next has someone to
  // wake.
  return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return sleeps_started_ >= nth && sleepers_ > 0; });
}

int ManualClock::sleepers() const {
  std::lock_guard lock(mutex_);
  return sleepers_;
}

std::size_t ManualClock::pending_tasks() const {
  std::lock_guard lock(mutex_);
  return tasks_.size();
}

int ManualClock::sleeps_started() const {
  std::lock_guard lock(mutex_);
  return sleeps_started_;
}

}  // namespace test_support
