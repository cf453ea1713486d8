#pragma once
// A clock that moves only when a test moves it. Sleepers wake and delayed
// tasks run (on the advancing thread) once advance() has carried the time
// past their moment, so a test steps through waits instead of sleeping.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "base/runtime.h"
#include "os/system_env.h"

namespace test_support {

class ManualClock final : public os::Clock {
 public:
  // 2024-01-01T00:00:00Z on the wall clock, 1000 s on the monotonic one.
  ManualClock();
  ~ManualClock() override;

  std::uint64_t unix_time_nanos() const override;
  std::uint64_t monotonic_millis() const override;
  void sleep_for(std::chrono::milliseconds duration) override;
  void schedule_after(std::chrono::milliseconds delay, std::function<void()> task) override;

  // The monotonic time, read without moving it.
  std::uint64_t now_millis() const;
  // Moves both clocks; wakes the sleepers and runs the tasks that are due.
  void advance(std::chrono::milliseconds by);
  // Each reading of the monotonic clock moves it on by `step` first (0: off),
  // for code that reads the time between pieces of work.
  void advance_on_every_reading(std::chrono::milliseconds step);
  // Waits (in real time, up to 10 s) until `count` threads are asleep on this clock.
  bool wait_for_sleepers(int count);
  // Waits (in real time, up to 10 s) until the `nth` sleep has begun and a thread sleeps.
  bool wait_for_sleep(int nth);
  int sleepers() const;
  // A runtime whose timers run on this clock (their tasks on its workers),
  // for code under test that schedules through a runtime.
  base::Runtime& runtime();
  // Waits (in real time, up to 10 s) until the runtime has had `count` timers scheduled.
  bool wait_for_timers(std::uint64_t count);
  // Waits (in real time, up to 10 s) until every timer of the runtime due by
  // now has run and its workers are idle.
  bool settle();
  // Moves the clock on in `step`s, settling after each, until `done` holds
  // (at most `limit` of clock time); for animations and polls.
  template <class F>
  bool advance_until(F done, std::chrono::milliseconds step, std::chrono::milliseconds limit) {
    for (std::chrono::milliseconds moved{0}; !done(); moved += step) {
      if (moved >= limit) return false;
      advance(step);
      if (!settle()) return false;
    }
    return true;
  }
  // The tasks given to schedule_after() that have not run yet.
  std::size_t pending_tasks() const;
  // How many sleeps were asked for so far.
  int sleeps_started() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  mutable std::uint64_t now_ms_ = 1'000'000;
  std::uint64_t step_ms_ = 0;
  int sleepers_ = 0;
  int sleeps_started_ = 0;
  std::multimap<std::uint64_t, std::function<void()>> tasks_;

  struct TimerTime final : base::TimerClock {
    explicit TimerTime(const ManualClock& clock) : clock(clock) {}
    std::uint64_t now_millis() const override { return clock.now_millis(); }
    const ManualClock& clock;
  };
  TimerTime timer_time_{*this};
  // Last, so that it stops before the clock goes.
  std::unique_ptr<base::Runtime> runtime_;
};

}  // namespace test_support
