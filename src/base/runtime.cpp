/*
 * Runs queued tasks on fixed workers, blocking jobs on threads that come and go, and timers on one
 * thread that only hands due tasks to the workers. One mutex guards the queues, counters and
 * timers, while tasks and jobs run with it released. A blocking job carries a run and a cancel
 * callback, and whichever is called settles its JoinHandle. Shutdown first sets stopping, which
 * refuses new tasks and jobs, then cancels unstarted blocking jobs and waits for the workers to
 * empty their queue and for running jobs to return.
 */
#include "base/runtime.h"

#include <pthread.h>

#include <algorithm>
#include <deque>
#include <map>
#include <thread>
#include <vector>

#include "base/cores.h"
#include "base/text_checks.h"
#include "base/utf8.h"

namespace base {

std::string JoinError::text() const {
  std::string out = "task " + std::to_string(task_id);
  if (kind == Kind::Cancelled) return out + " was cancelled";
  if (!message) return out + " panicked";
  out += " panicked with message \"";
  append_escaped(out, *message);
  return out + "\"";
}

struct Runtime::Impl {
  std::mutex mutex;
  std::condition_variable work_ready;
  std::deque<Task> work;
  std::vector<std::thread> workers;
  unsigned running = 0;  // tasks a worker is inside
  std::condition_variable work_done;

  // Blocking pool: a thread per job when none is idle, up to the cap; idle
  // threads leave after a while.
  struct BlockingJob {
    Task run;
    Task cancel;
  };
  std::condition_variable blocking_ready;
  std::deque<BlockingJob> blocking;
  unsigned blocking_threads = 0;
  unsigned blocking_idle = 0;
  unsigned max_blocking = 512;
  std::condition_variable blocking_gone;

  std::condition_variable timer_ready;
  std::condition_variable timer_added;
  // By the moment (in the clock's microseconds) each timer runs at.
  std::multimap<std::uint64_t, std::pair<TimerId, Task>> timers;
  TimerId next_timer = 1;
  const TimerClock* clock = nullptr;

  std::uint64_t now_micros() const {
    if (clock) return clock->now_millis() * 1000;
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::microseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
  }
  std::thread timer_thread;

  std::uint64_t next_task = 1;
  bool stopping = false;
  Runtime* owner = nullptr;

  void worker_loop() {
    while (true) {
      Task task;
      {
        std::unique_lock lock(mutex);
        work_ready.wait(lock, [&] { return stopping || !work.empty(); });
        // Stopping alone does not end a worker: the queue is drained first, so tasks accepted
        // before shutdown still run.
        if (work.empty()) return;
        task = std::move(work.front());
        work.pop_front();
        // Counted in the same lock hold as the pop, so wait_until_settled cannot miss a task
        // between queue and worker.
        ++running;
      }
      try {
        task();
      } catch (...) {
        // A task's failure stays with the task.
      }
      // Destroys the task's captures outside the lock and before the count drops, so a settled
      // runtime has released them too.
      task = nullptr;
      {
        std::lock_guard lock(mutex);
        --running;
      }
      work_done.notify_all();
    }
  }

  void blocking_loop() {
    std::unique_lock lock(mutex);
    while (true) {
      if (blocking.empty()) {
        if (stopping) break;
        ++blocking_idle;
        const bool woke = blocking_ready.wait_for(lock, std::chrono::seconds(10),
                                                  [&] { return stopping || !blocking.empty(); });
        --blocking_idle;
        // The predicate is checked again under the lock at the timeout, so a job queued at that
        // moment is still taken.
        if (!woke) break;
        continue;
      }
      auto job = std::move(blocking.front());
      blocking.pop_front();
      lock.unlock();
      // Needs no try here: the wrapper made in spawn_blocking turns the job's exceptions into a
      // JoinError.
      job.run();
      lock.lock();
    }
    // These threads are detached, so this count and the signal stand in for a join in shutdown.
    --blocking_threads;
    blocking_gone.notify_all();
  }

  void timer_loop() {
    std::unique_lock lock(mutex);
    while (!stopping) {
      // Read once per pass: timers left after the inner loop lie beyond this moment, so the
      // subtraction below cannot wrap.
      const std::uint64_t now = now_micros();
      while (!timers.empty() && timers.begin()->first <= now) {
        work.push_back(std::move(timers.begin()->second.second));
        timers.erase(timers.begin());
        work_ready.notify_one();
      }
      // A clock of its own says when it moved; the steady one is waited on.
      if (timers.empty() || clock) {
        timer_ready.wait(lock);
      } else {
        timer_ready.wait_for(lock, std::chrono::microseconds(timers.begin()->first - now));
      }
    }
  }
};

Runtime& Runtime::global() {
  static Runtime* runtime = new Runtime();  // lives for the whole process
  return *runtime;
}

Runtime::Runtime(unsigned workers, unsigned max_blocking, const TimerClock* clock) : impl_(std::make_unique<Impl>()) {
  impl_->clock = clock;
  if (workers == 0) workers = std::max(2u, usable_cores());
  impl_->max_blocking = std::max(1u, max_blocking);
  impl_->owner = this;
  for (unsigned i = 0; i < workers; ++i) {
    impl_->workers.emplace_back([impl = impl_.get()] {
      pthread_setname_np(pthread_self(), "runtime-worker");
      impl->worker_loop();
    });
  }
  impl_->timer_thread = std::thread([impl = impl_.get()] {
    pthread_setname_np(pthread_self(), "runtime-timer");
    impl->timer_loop();
  });
}

Runtime::~Runtime() { shutdown(); }

unsigned Runtime::worker_count() const { return static_cast<unsigned>(impl_->workers.size()); }

std::uint64_t Runtime::next_task_id() {
  std::lock_guard lock(impl_->mutex);
  return impl_->next_task++;
}

void Runtime::spawn(Task task) {
  {
    std::lock_guard lock(impl_->mutex);
    // The task is dropped without a report, unlike a blocking job, which is cancelled.
    if (impl_->stopping) return;
    impl_->work.push_back(std::move(task));
  }
  impl_->work_ready.notify_one();
}

void Runtime::submit_blocking(Task run, Task cancel) {
  std::unique_lock lock(impl_->mutex);
  if (impl_->stopping) {
    lock.unlock();
    cancel();
    return;
  }
  impl_->blocking.push_back({std::move(run), std::move(cancel)});
  // A notified thread counts as idle until it wakes, so idle threads are compared with the whole
  // queue. With one idle thread and one job already waiting, a second job makes 1 >= 2 false and a
  // new thread starts.
  if (impl_->blocking_idle >= impl_->blocking.size()) {
    impl_->blocking_ready.notify_one();
    return;
  }
  if (impl_->blocking_threads < impl_->max_blocking) {
    // Counted before the thread exists, so shutdown waits for it too. At the cap the job stays
    // queued until a thread comes back for it.
    ++impl_->blocking_threads;
    std::thread([impl = impl_.get()] {
      pthread_setname_np(pthread_self(), "runtime-blocking");
      impl->blocking_loop();
    }).detach();
  }
}

Runtime::TimerId Runtime::schedule_after(std::chrono::milliseconds delay, Task task) {
  std::lock_guard lock(impl_->mutex);
  const TimerId id = impl_->next_timer++;
  const auto wait = static_cast<std::uint64_t>(std::max<std::int64_t>(delay.count(), 0));
  // A negative delay counts as zero. With the clock at 1000 ms, a delay of 250 ms gives the key
  // 1250000.
  impl_->timers.emplace(impl_->now_micros() + wait * 1000, std::make_pair(id, std::move(task)));
  impl_->timer_ready.notify_one();
  impl_->timer_added.notify_all();
  return id;
}

void Runtime::clock_moved() {
  std::lock_guard lock(impl_->mutex);
  impl_->timer_ready.notify_one();
}

bool Runtime::wait_until_settled(std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  return impl_->work_done.wait_for(lock, timeout, [&] {
    const bool timer_due = !impl_->timers.empty() && impl_->timers.begin()->first <= impl_->now_micros();
    return impl_->stopping || (!timer_due && impl_->work.empty() && impl_->running == 0);
  });
}

std::size_t Runtime::pending_timers() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->timers.size();
}

bool Runtime::wait_for_timers_scheduled(std::uint64_t count, std::chrono::milliseconds timeout) {
  std::unique_lock lock(impl_->mutex);
  // Ids start at 1, so a count of 2 is met once next_timer reaches 3; fired and cancelled timers
  // count too.
  return impl_->timer_added.wait_for(lock, timeout, [&] { return impl_->next_timer > count; });
}

// Searches linearly because the map is ordered by moment, not id. Once the timer thread has queued
// the task this returns false and the task still runs.
bool Runtime::cancel_timer(TimerId id) {
  std::lock_guard lock(impl_->mutex);
  for (auto it = impl_->timers.begin(); it != impl_->timers.end(); ++it) {
    if (it->second.first == id) {
      impl_->timers.erase(it);
      return true;
    }
  }
  return false;
}

// Call it from outside the pools, since it joins the workers and waits for blocking jobs.
void Runtime::shutdown() {
  std::deque<Impl::BlockingJob> dropped;
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return;
    impl_->stopping = true;
    // Taken out under the lock so that each job is either run by a thread or cancelled here, and
    // the callbacks run unlocked.
    dropped.swap(impl_->blocking);
    impl_->timers.clear();
  }
  impl_->work_ready.notify_all();
  impl_->blocking_ready.notify_all();
  impl_->timer_ready.notify_all();
  for (auto& job : dropped) job.cancel();
  for (auto& t : impl_->workers)
    if (t.joinable()) t.join();
  if (impl_->timer_thread.joinable()) impl_->timer_thread.join();
  // Running blocking jobs are waited for so that none outlives the pool.
  std::unique_lock lock(impl_->mutex);
  impl_->blocking_gone.wait(lock, [&] { return impl_->blocking_threads == 0; });
}

}  // namespace base
