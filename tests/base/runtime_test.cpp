/*
 * Checks the runtime's three kinds of work: blocking jobs joined through a handle, tasks spawned
 * on the workers, and timers. A job's exception comes back as a join error with the task's id.
 * Most tests use promises as gates, so the order of events is forced and not left to sleeps.
 * Timers can also run on a clock that the test moves by hand.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <thread>

#include "base/runtime.h"
#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;

TEST(Runtime, BlockingJobValueAndFailures) {
  base::Runtime rt(2);
  EXPECT_EQ(rt.spawn_blocking([] { return 41 + 1; }).join().value(), 42);

  // The message is quoted in the error text, so quotes inside it are escaped with a backslash.
  auto thrown = rt.spawn_blocking([]() -> int { throw std::runtime_error("bad \"input\""); }).join();
  ASSERT_FALSE(thrown);
  EXPECT_EQ(thrown.error().kind, base::JoinError::Kind::Panicked);
  EXPECT_EQ(thrown.error().text(),
            "task " + std::to_string(thrown.error().task_id) + " panicked with message \"bad \\\"input\\\"\"");

  // A thrown int has no message, so the text ends after "panicked".
  auto opaque = rt.spawn_blocking([]() -> int { throw 7; }).join();
  ASSERT_FALSE(opaque);
  EXPECT_EQ(opaque.error().text(), "task " + std::to_string(opaque.error().task_id) + " panicked");

  auto done = rt.spawn_blocking([] {}).join();
  EXPECT_TRUE(done);
}

TEST(Runtime, TaskIdsIncrease) {
  base::Runtime rt(1);
  // The id is read from the join error, so both jobs throw on purpose.
  auto a = rt.spawn_blocking([]() -> int { throw 1; }).join();
  auto b = rt.spawn_blocking([]() -> int { throw 1; }).join();
  EXPECT_LT(a.error().task_id, b.error().task_id);
}

TEST(Runtime, RunBlockingNamesTheJob) {
  // Two layers add to the text: the job's name with "worker failed", then the join error with the
  // id and message.
  auto r = base::run_blocking<int>("Image compression", []() -> base::Result<int> { throw std::runtime_error("x"); });
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Image compression worker failed: task ")) << r.error();
  EXPECT_TRUE(r.error().ends_with(" panicked with message \"x\"")) << r.error();
  // The job's own error passes through unchanged.
  auto own = base::run_blocking<int>("Image compression", []() -> base::Result<int> { return base::fail("img:bad"); });
  EXPECT_EQ(own.error(), "img:bad");
}

TEST(Runtime, ShutdownCancelsQueuedJobs) {
  // The blocking pool has room for one thread, so while the first job holds it the second has to
  // queue.
  auto rt = std::make_unique<base::Runtime>(1, 1);
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::promise<void> started;
  auto busy = rt->spawn_blocking([gate, &started] {
    started.set_value();
    gate.wait();
  });
  // Without this wait the shutdown could drop the first job before it runs, and its join at the
  // end would fail.
  started.get_future().wait();
  auto queued = rt->spawn_blocking([] { return 1; });
  // Called from another thread because the running job waits for a gate that this thread opens
  // only later. Calling it here could block for ever.
  std::thread stopper([&] { rt->shutdown(); });
  // The queued job never ran: it reports cancelled once shutdown drops it.
  auto outcome = queued.join();
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().text(), "task " + std::to_string(outcome.error().task_id) + " was cancelled");
  release.set_value();
  stopper.join();
  EXPECT_TRUE(busy.join());
}

TEST(Runtime, BlockingPoolGrowsBeyondWorkers) {
  base::Runtime rt(1);
  std::atomic<int> inside{0};
  std::promise<void> release;
  auto gate = release.get_future().share();
  std::vector<base::JoinHandle<void>> jobs;
  // No job leaves before the gate opens, so the count can reach 8 only if all eight run at once,
  // although there is a single worker.
  for (int i = 0; i < 8; ++i) jobs.push_back(rt.spawn_blocking([&, gate] {
    ++inside;
    gate.wait();
  }));
  // EXPECT and not ASSERT, so that the gate is opened even after a failure and the joins can end.
  EXPECT_TRUE(test_support::eventually([&] { return inside.load() == 8; }, 1s));
  release.set_value();
  for (auto& j : jobs) EXPECT_TRUE(j.join());
}

TEST(Runtime, TimersFireAndCancel) {
  // One worker runs the due tasks in their order, so once the later timer
  // has fired the cancelled one would have run already.
  base::Runtime rt(1);
  std::promise<void> fired;
  std::atomic<bool> cancelled_ran{false};
  const auto start = std::chrono::steady_clock::now();
  rt.schedule_after(30ms, [&] { fired.set_value(); });
  // Due before the 30 ms timer, so the later one firing proves that this one was really cancelled.
  auto id = rt.schedule_after(20ms, [&] { cancelled_ran = true; });
  EXPECT_TRUE(rt.cancel_timer(id));
  // The timer is already gone, so a second cancel answers false.
  EXPECT_FALSE(rt.cancel_timer(id));
  ASSERT_EQ(fired.get_future().wait_for(2s), std::future_status::ready);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
  EXPECT_FALSE(cancelled_ran);
}

// A clock that moves only when the test moves it.
class SteppedClock final : public base::TimerClock {
 public:
  std::uint64_t now_millis() const override { return now.load(); }
  // Atomic because the runtime may read it from its own threads while the test moves it.
  std::atomic<std::uint64_t> now{5000};
};

TEST(Runtime, TimersRunOnTheirOwnClock) {
  // Declared before the runtime, which keeps a pointer to it, so that it is destroyed after it.
  SteppedClock clock;
  base::Runtime rt(1, 4, &clock);
  std::promise<void> first, second;
  std::atomic<bool> late_ran{false};
  rt.schedule_after(10ms, [&] { first.set_value(); });
  rt.schedule_after(20ms, [&] { second.set_value(); });
  rt.schedule_after(60s, [&] { late_ran = true; });
  // All three must be in place before the clock moves, so their due times count from 5000: 5010,
  // 5020 and 65000.
  EXPECT_TRUE(rt.wait_for_timers_scheduled(3, 2s));
  EXPECT_FALSE(rt.wait_for_timers_scheduled(4, 0ms));
  auto first_done = first.get_future();
  auto second_done = second.get_future();
  // However long the real wait, nothing is due before the clock moves.
  EXPECT_EQ(first_done.wait_for(50ms), std::future_status::timeout);
  // 5015 is past the first timer but short of the second.
  clock.now += 15;
  // Moving the number alone wakes nobody; this call tells the runtime to look at its timers again.
  rt.clock_moved();
  ASSERT_EQ(first_done.wait_for(2s), std::future_status::ready);
  EXPECT_EQ(second_done.wait_for(0ms), std::future_status::timeout);
  // Now exactly 5020, which shows that a timer is due at its time and not only after it.
  clock.now += 5;
  rt.clock_moved();
  ASSERT_EQ(second_done.wait_for(2s), std::future_status::ready);
  EXPECT_FALSE(late_ran);
}

TEST(Runtime, SpawnRunsOnWorkers) {
  base::Runtime rt(2);
  std::promise<std::thread::id> where;
  rt.spawn([&] { where.set_value(std::this_thread::get_id()); });
  auto f = where.get_future();
  ASSERT_EQ(f.wait_for(2s), std::future_status::ready);
  // The task must not have run inline on the thread that called spawn.
  EXPECT_NE(f.get(), std::this_thread::get_id());
}

}  // namespace
